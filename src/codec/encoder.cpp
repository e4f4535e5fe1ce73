#include <cstdint>

#include "tables.h"

namespace adpcm68 {

void ADPCMEncode(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out) {
  int32_t predictor = state->predictor;
  int32_t index = state->index;
  if (count > 0) {
    const int32_t pairs = count / 2;
    for (int32_t i = 0; i < pairs; ++i, samples += 4) {
      const uint32_t high = GreedyStep(ReadSampleLE(samples), predictor, index);
      const uint32_t low = GreedyStep(ReadSampleLE(samples + 2), predictor, index);
      *out++ = static_cast<uint8_t>(high << 4 | low);
    }
    if (count & 1)
      *out = static_cast<uint8_t>(GreedyStep(ReadSampleLE(samples), predictor, index) << 4);
  }
  state->predictor = predictor;
  state->index = index;
}

}  // namespace adpcm68
