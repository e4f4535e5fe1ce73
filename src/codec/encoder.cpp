#include "codec.h"

namespace adpcm68 {

namespace {

inline int32_t ClampSample(int32_t value) {
  return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

inline int32_t ClampStepIndex(int32_t index) {
  return index < 0 ? 0 : (index > MaxStepIndex ? MaxStepIndex : index);
}

inline int32_t ReadSampleLE(const uint8_t* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// One IMA ADPCM step: picks the code for `sample` and advances the state.
inline uint32_t EncodeSample(int32_t sample, int32_t& predictor, int32_t& index) {
  const int32_t step = StepTable[index];
  int32_t diff = sample - predictor;
  const bool negative = diff < 0;
  if (negative) diff = -diff;

  uint32_t code = 0;
  int32_t delta = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    delta += step;
  }
  const int32_t half = step >> 1;
  if (diff >= half) {
    code |= 2;
    diff -= half;
    delta += half;
  }
  const int32_t quarter = half >> 1;
  if (diff >= quarter) {
    code |= 1;
    delta += quarter;
  }

  predictor = ClampSample(negative ? predictor - delta : predictor + delta);
  if (negative) code |= 8;
  index = ClampStepIndex(index + IndexTable[code]);
  return code;
}

}  // namespace

void ADPCMEncode(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out) {
  int32_t predictor = state->predictor;
  int32_t index = state->index;
  if (count > 0) {
    const int32_t pairs = count / 2;
    for (int32_t i = 0; i < pairs; ++i, samples += 4) {
      const uint32_t high = EncodeSample(ReadSampleLE(samples), predictor, index);
      const uint32_t low = EncodeSample(ReadSampleLE(samples + 2), predictor, index);
      *out++ = static_cast<uint8_t>(high << 4 | low);
    }
    if (count & 1)
      *out = static_cast<uint8_t>(EncodeSample(ReadSampleLE(samples), predictor, index) << 4);
  }
  state->predictor = predictor;
  state->index = index;
}

}  // namespace adpcm68
