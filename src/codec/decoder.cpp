// SPDX-License-Identifier: MIT
#include "tables.h"

namespace adpcm68 {

namespace {

inline int32_t DecodeCode(uint32_t code, int32_t& predictor, int32_t& index16) {
  // Comes before the index update, since the delta belongs to the old index.
  predictor = ClampSample(predictor + DeltaTable[index16 | code]);
  index16 = ClampStepIndex(index16 + IndexStepTable[code], MaxIndex16);
  return predictor;
}

}  // namespace

void ADPCMDecode(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out) {
  int32_t predictor = state->predictor;
  int32_t index16 = state->index;
  if (count > 0) {
    const int32_t pairs = count / 2;
    for (int32_t i = 0; i < pairs; ++i, out += 4) {
      // The byte's two samples as one little-endian word, written at once.
      const uint32_t byte = *in++;
      // Without the uint16_t cast, a negative first sample would set the upper half too.
      const auto first = static_cast<uint16_t>(DecodeCode(byte >> 4, predictor, index16));
      const auto second = static_cast<uint16_t>(DecodeCode(byte & 0x0F, predictor, index16));
      WriteU32LE(out, first | static_cast<uint32_t>(second) << 16);
    }
    // With count 5, the third byte's low nibble is ignored.
    if (count & 1) WriteSampleLE(out, DecodeCode(*in >> 4, predictor, index16));
  }
  state->predictor = predictor;
  state->index = index16;
}

}  // namespace adpcm68
