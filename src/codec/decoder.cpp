#include <mutex>

#include "tables.h"

namespace adpcm68 {

int32_t IndexStepTable[16];
int32_t DeltaTable[StepCount * 16];

namespace {

std::once_flag TablesBuilt;

void FillTables() {
  for (int code = 0; code < 16; ++code) IndexStepTable[code] = IndexTable[code] * 16;
  for (int index = 0; index < StepCount; ++index) {
    const int32_t step = StepTable[index];
    for (int code = 0; code < 16; ++code) {
      int32_t delta = step >> 3;
      if (code & 4) delta += step;
      if (code & 2) delta += step >> 1;
      if (code & 1) delta += step >> 2;
      DeltaTable[index * 16 + code] = (code & 8) ? -delta : delta;
    }
  }
}

inline int32_t DecodeCode(uint32_t code, int32_t& predictor, int32_t& index16) {
  predictor = ClampSample(predictor + DeltaTable[index16 | code]);
  index16 = ClampStepIndex(index16 + IndexStepTable[code], MaxIndex16);
  return predictor;
}

}  // namespace

// Every build writes the same values, so building once is the same as
// rebuilding on each call; call_once makes the first build happen-before every
// decode in any thread without holding a lock while decoding.
void ADPCMBuildTables() { std::call_once(TablesBuilt, FillTables); }

void ADPCMDecode(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out) {
  int32_t predictor = state->predictor;
  int32_t index16 = state->index;
  if (count > 0) {
    const int32_t pairs = count / 2;
    for (int32_t i = 0; i < pairs; ++i, out += 4) {
      const uint32_t byte = *in++;
      WriteSampleLE(out, DecodeCode(byte >> 4, predictor, index16));
      WriteSampleLE(out + 2, DecodeCode(byte & 0x0F, predictor, index16));
    }
    if (count & 1) WriteSampleLE(out, DecodeCode(*in >> 4, predictor, index16));
  }
  state->predictor = predictor;
  state->index = index16;
}

}  // namespace adpcm68
