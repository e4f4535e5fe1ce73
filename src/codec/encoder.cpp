// SPDX-License-Identifier: MIT
#include <cstdint>

#include "tables.h"

namespace adpcm68 {

void ADPCMEncode(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out) {
  int32_t predictor = state->predictor;
  StepAt at(state->index);
  if (count > 0) {
    const int32_t pairs = count / 2;
    for (int32_t i = 0; i < pairs; ++i, samples += 4) {
      // Must run first: it moves the predictor that low starts from.
      const uint32_t high = GreedyStep(ReadSampleLE(samples), predictor, at);
      const uint32_t low = GreedyStep(ReadSampleLE(samples + 2), predictor, at);
      *out++ = static_cast<uint8_t>(high << 4 | low);
    }
    // Three samples fill two bytes, the last with low nibble 0.
    if (count & 1)
      *out = static_cast<uint8_t>(GreedyStep(ReadSampleLE(samples), predictor, at) << 4);
  }
  state->predictor = predictor;
  state->index = at.Index();
}

}  // namespace adpcm68
