// The ADPCM68 codec: 4-bit IMA ADPCM, two codes a byte, high nibble first,
// starting from predictor 0 and step index 0.
#pragma once

#include <cstdint>

#include "byte_order.h"

namespace adpcm68 {

// Coder state carried from sample to sample. The encoder keeps the plain
// step index (0..88); the decoder keeps it multiplied by 16 (0..1408) so that
// a table row and a code combine with one OR.
struct ADPCMState {
  int32_t predictor;
  int32_t index;
};

constexpr int StepCount = 89;
constexpr int MaxStepIndex = StepCount - 1;

extern const int32_t StepTable[StepCount];
extern const int32_t IndexTable[16];

// Decoder tables, module-wide and built by ADPCMBuildTables.
extern int32_t IndexStepTable[16];
extern int32_t DeltaTable[StepCount * 16];

// A reconstructed sample is held to the 16-bit range.
inline int32_t ClampSample(int32_t value) {
  return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// Number of stream bytes that hold `count` codes.
constexpr uint32_t StreamBytesFor(uint32_t count) { return (count + 1) / 2; }

// Encodes `count` little-endian 16-bit samples, read byte-wise so they may lie
// at any offset, into (count + 1) / 2 bytes at `out`. An odd count ends with a
// byte whose low nibble is 0.
void ADPCMEncode(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out);

// Fills IndexStepTable and DeltaTable. Idempotent; safe to call while other
// threads decode (see decoder.cpp).
void ADPCMBuildTables();

// Decodes `count` samples from (count + 1) / 2 stream bytes into `count`
// little-endian 16-bit samples at `out`. `state->index` is in the x16 form.
void ADPCMDecode(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out);

// The same results as ADPCMEncode and ADPCMDecode, byte for byte, computed
// on up to `threads` threads (0: one per core) for long inputs; short ones
// are coded serially. ADPCMBuildTables must have run before a decode.
// Neither throws: a chunk whose thread cannot start is coded by the caller,
// and without memory for the bookkeeping the whole input is coded serially.
void ADPCMEncodeParallel(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out,
                         unsigned threads = 0);
void ADPCMDecodeParallel(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                         unsigned threads = 0);

// Tests only: `fails(chunk)` true makes the start of that chunk's coding
// thread fail, as when the system has no thread to give; null restores
// normal starts. Set it only while no parallel coding runs.
void SetThreadStartFailureForTesting(bool (*fails)(unsigned chunk));

}  // namespace adpcm68
