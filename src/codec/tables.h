// SPDX-License-Identifier: MIT
// The codec's tables and its one greedy coding step, for its own sources
// only: the rest of the project reads the format's tables through StepSize
// and IndexChange in codec.h. Every table is computed by the compiler.
#pragma once

#include <array>
#include <cstdint>

#include "codec.h"

namespace adpcm68 {

// The format's step sizes and the index change of each code.
inline constexpr int32_t StepTable[StepCount] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

inline constexpr int32_t IndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The difference from which magnitude code m (0..7) is the greedy choice at
// step `step`: m's bits weigh step, step >> 1 and step >> 2.
constexpr int32_t Reach(int32_t step, int magnitude) {
  return (magnitude & 4 ? step : 0) + (magnitude & 2 ? step >> 1 : 0) +
         (magnitude & 1 ? step >> 2 : 0);
}

constexpr std::array<int32_t, StepCount * 16> MakeDeltaTable() {
  std::array<int32_t, StepCount * 16> table{};
  for (int index = 0; index < StepCount; ++index) {
    for (int code = 0; code < 16; ++code) {
      const int32_t delta = (StepTable[index] >> 3) + Reach(StepTable[index], code & 7);
      table[static_cast<size_t>(index * 16 + code)] = code & 8 ? -delta : delta;
    }
  }
  return table;
}

// The signed predictor change of every code at every step index, at
// index << 4 | code (index16 | code for the decoder's x16 index). Both
// coders, and the search, read it.
inline constexpr std::array<int32_t, StepCount* 16> DeltaTable = MakeDeltaTable();
static_assert(DeltaTable[7] == 11 && DeltaTable[15] == -11, "the smallest step's largest codes");
static_assert(DeltaTable[MaxStepIndex * 16 + 7] == 61436, "the largest step's largest code");

constexpr std::array<int32_t, 16> MakeIndexStepTable() {
  std::array<int32_t, 16> table{};
  for (int code = 0; code < 16; ++code) table[static_cast<size_t>(code)] = IndexTable[code] * 16;
  return table;
}

// The index change of each code in the decoder's x16 form.
inline constexpr std::array<int32_t, 16> IndexStepTable = MakeIndexStepTable();

// What the greedy choice of a code needs from a step index: the seven
// magnitudes a difference can reach (q, h, h+q, s, s+q, s+h, s+h+q for step
// s, h = s >> 1, q = h >> 1) and the index each magnitude code leads to.
// Counting the thresholds reached gives the same code as comparing with s,
// h and q in turn and subtracting, as the three bits of the code are a
// greedy binary expansion over those three sizes; no branch is needed.
struct EncoderRow {
  int32_t threshold[8];  // the seven magnitudes, then one never reached
  int32_t next[8];
};

constexpr std::array<EncoderRow, StepCount> MakeEncoderRows() {
  std::array<EncoderRow, StepCount> rows{};
  for (int index = 0; index < StepCount; ++index) {
    EncoderRow& row = rows[static_cast<size_t>(index)];
    for (int magnitude = 0; magnitude < 8; ++magnitude) {
      row.next[magnitude] = ClampStepIndex(index + IndexTable[magnitude]);
      if (magnitude > 0) row.threshold[magnitude - 1] = Reach(StepTable[index], magnitude);
    }
    row.threshold[7] = INT32_MAX;
  }
  return rows;
}

// One row per step index.
inline constexpr std::array<EncoderRow, StepCount> EncoderRows = MakeEncoderRows();

// The greedy magnitude (0..7) for difference `diff` (sample - predictor)
// from the step index of `row`: the largest whose threshold the
// difference's size reaches.
inline uint32_t GreedyMagnitude(int32_t diff, const EncoderRow& row) {
  const int32_t sign = diff >> 31;  // all ones when the difference is negative
  const int32_t size = (diff ^ sign) - sign;
  const int32_t* t = row.threshold;
  return static_cast<uint32_t>((size >= t[0]) + (size >= t[1]) + (size >= t[2]) + (size >= t[3]) +
                               (size >= t[4]) + (size >= t[5]) + (size >= t[6]));
}

// The sign bit of the code for difference `diff`.
inline uint32_t SignBit(int32_t diff) { return static_cast<uint32_t>(diff) >> 28 & 8; }

// The greedy code for difference `diff`.
inline uint32_t GreedyCode(int32_t diff, const EncoderRow& row) {
  return GreedyMagnitude(diff, row) | SignBit(diff);
}

// A step index as the coders read it: its encoder row and its sixteen
// predictor changes. Carried from sample to sample, it keeps the index's
// part of the lookups out of the way of the code's.
struct StepAt {
  const EncoderRow* row;
  const int32_t* deltas;

  explicit StepAt(int32_t index)
      : row(&EncoderRows[static_cast<size_t>(index)]),
        deltas(&DeltaTable[static_cast<size_t>(index) * 16]) {}
  int32_t Index() const { return static_cast<int32_t>(row - EncoderRows.data()); }
};

// The state after code `code`.
inline void ApplyCode(uint32_t code, int32_t& predictor, StepAt& at) {
  predictor = ClampSample(predictor + at.deltas[code]);
  at = StepAt(at.row->next[code & 7]);
}

// One sample of greedy coding: the code chosen for `sample`, with the state
// moved on by it (as ApplyCode would, with the next index read by magnitude).
inline uint32_t GreedyStep(int32_t sample, int32_t& predictor, StepAt& at) {
  const int32_t diff = sample - predictor;
  const uint32_t magnitude = GreedyMagnitude(diff, *at.row);
  const uint32_t code = magnitude | SignBit(diff);
  predictor = ClampSample(predictor + at.deltas[code]);
  at = StepAt(at.row->next[magnitude]);
  return code;
}

// The same with a plain step index.
inline void ApplyCode(uint32_t code, int32_t& predictor, int32_t& index) {
  StepAt at(index);
  ApplyCode(code, predictor, at);
  index = at.Index();
}

}  // namespace adpcm68
