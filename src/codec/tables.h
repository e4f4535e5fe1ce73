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

// Everything one sample's coding needs from its step index, in one row: the
// seven magnitudes a difference can reach (q, h, h+q, s, s+q, s+h, s+h+q
// for step s, h = s >> 1, q = h >> 1), the predictor change for each of the
// sixteen codes, and the index each magnitude code leads to.
// Counting the thresholds reached gives the same code as comparing with s,
// h and q in turn and subtracting, as the three bits of the code are a
// greedy binary expansion over those three sizes; no branch is needed.
struct EncoderRow {
  int32_t threshold[8];  // the seven magnitudes, then one never reached
  int32_t delta[16];     // signed predictor change by code
  int32_t next[8];
};

// The rows of the greedy and the searching encoder, one per step index,
// built by BuildEncoderRows.
extern EncoderRow EncoderRows[StepCount];

// Builds EncoderRows once; safe to call from any thread, and the build
// happens-before every return.
void BuildEncoderRows();

}  // namespace adpcm68
