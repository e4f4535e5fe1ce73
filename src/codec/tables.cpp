// SPDX-License-Identifier: MIT
#include "tables.h"

namespace adpcm68 {

int32_t StepSize(int index) { return StepTable[index]; }

int32_t IndexChange(uint32_t code) { return IndexTable[code]; }

}  // namespace adpcm68
