// The codec's tables, for its own sources only: the rest of the project
// reads the format's tables through StepSize and IndexChange in codec.h.
#pragma once

#include <cstdint>

#include "codec.h"

namespace adpcm68 {

// The format's step sizes and the index change of each code.
extern const int32_t StepTable[StepCount];
extern const int32_t IndexTable[16];

// The decoder's tables, module-wide and built by ADPCMBuildTables: the index
// change of each code in the x16 form, and the signed predictor change of
// every code at every step index, at index16 | code.
extern int32_t IndexStepTable[16];
extern int32_t DeltaTable[StepCount * 16];

}  // namespace adpcm68
