#include <cstdint>
#include <mutex>

#include "tables.h"

namespace adpcm68 {

EncoderRow EncoderRows[StepCount];

namespace {

std::once_flag EncoderRowsBuilt;

void FillEncoderRows() {
  for (int index = 0; index < StepCount; ++index) {
    EncoderRow& row = EncoderRows[index];
    const int32_t step = StepTable[index];
    const int32_t half = step >> 1;
    const int32_t quarter = half >> 1;
    for (int magnitude = 0; magnitude < 8; ++magnitude) {
      const int32_t reach =
          (magnitude & 4 ? step : 0) + (magnitude & 2 ? half : 0) + (magnitude & 1 ? quarter : 0);
      row.delta[magnitude] = (step >> 3) + reach;
      row.delta[magnitude | 8] = -row.delta[magnitude];
      row.next[magnitude] = ClampStepIndex(index + IndexTable[magnitude]);
      // Magnitude m is reached from difference `reach` on.
      if (magnitude > 0) row.threshold[magnitude - 1] = reach;
    }
    row.threshold[7] = INT32_MAX;
  }
}

inline uint32_t EncodeSample(int32_t sample, int32_t& predictor, const EncoderRow*& row) {
  const int32_t diff = sample - predictor;
  const int32_t sign = diff >> 31;  // all ones when the difference is negative
  const int32_t size = (diff ^ sign) - sign;
  const int32_t* t = row->threshold;
  const uint32_t magnitude =
      static_cast<uint32_t>((size >= t[0]) + (size >= t[1]) + (size >= t[2]) + (size >= t[3]) +
                            (size >= t[4]) + (size >= t[5]) + (size >= t[6]));
  const uint32_t code = magnitude | (static_cast<uint32_t>(sign) & 8);
  predictor = ClampSample(predictor + row->delta[code]);
  row = &EncoderRows[row->next[magnitude]];
  return code;
}

}  // namespace

void BuildEncoderRows() { std::call_once(EncoderRowsBuilt, FillEncoderRows); }

void ADPCMEncode(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out) {
  BuildEncoderRows();
  int32_t predictor = state->predictor;
  const EncoderRow* row = &EncoderRows[state->index];
  if (count > 0) {
    const int32_t pairs = count / 2;
    for (int32_t i = 0; i < pairs; ++i, samples += 4) {
      const uint32_t high = EncodeSample(ReadSampleLE(samples), predictor, row);
      const uint32_t low = EncodeSample(ReadSampleLE(samples + 2), predictor, row);
      *out++ = static_cast<uint8_t>(high << 4 | low);
    }
    if (count & 1)
      *out = static_cast<uint8_t>(EncodeSample(ReadSampleLE(samples), predictor, row) << 4);
  }
  state->predictor = predictor;
  state->index = static_cast<int32_t>(row - EncoderRows);
}

}  // namespace adpcm68
