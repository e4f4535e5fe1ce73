// SPDX-License-Identifier: MIT
// The ADPCM68 codec, the library's bottom layer: 4-bit IMA ADPCM, two codes a
// byte, high nibble first, starting from predictor 0 and step index 0. The
// rest of the project reaches the codec through this header alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "adpcm68/codec.hpp"
#include "byte_order.h"

namespace adpcm68 {

// Coder state carried from sample to sample. The encoder keeps the plain
// step index (0..MaxStepIndex); the decoder keeps it multiplied by 16
// (0..MaxIndex16) so that a table row and a code combine with one OR.
struct ADPCMState {
  int32_t predictor;
  int32_t index;
};

constexpr int StepCount = 89;
constexpr int MaxStepIndex = StepCount - 1;
constexpr int32_t MaxIndex16 = MaxStepIndex << 4;

// A step index held to 0..highest: MaxStepIndex for the plain index,
// MaxIndex16 for the decoder's x16 form.
constexpr int32_t ClampStepIndex(int32_t index, int32_t highest = MaxStepIndex) {
  return index < 0 ? 0 : (index > highest ? highest : index);
}

// A reconstructed sample is held to the 16-bit range.
constexpr int32_t ClampSample(int32_t value) {
  return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

// The format's two tables, read-only: the step size at a step index
// (0..MaxStepIndex) and the change a code (0..15) makes to the index.
int32_t StepSize(int index);
int32_t IndexChange(uint32_t code);

// Number of stream bytes that hold `count` codes.
constexpr uint32_t StreamBytesFor(uint32_t count) { return (count + 1) / 2; }

// Encodes `count` little-endian 16-bit samples, read byte-wise so they may lie
// at any offset, into (count + 1) / 2 bytes at `out`. An odd count ends with a
// byte whose low nibble is 0.
void ADPCMEncode(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out);

// Decodes `count` samples from (count + 1) / 2 stream bytes into `count`
// little-endian 16-bit samples at `out`. `state->index` is in the x16 form.
void ADPCMDecode(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out);

// The same results as ADPCMEncode and ADPCMDecode, byte for byte, computed
// on up to `threads` threads (0: one per core) for inputs of 2^20 samples
// and more; shorter ones are coded serially, whatever `threads` says.
// Neither throws: a chunk whose thread cannot start is coded by the caller,
// and without memory for the bookkeeping the whole input is coded serially.
void ADPCMEncodeParallel(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out,
                         unsigned threads = 0);
void ADPCMDecodeParallel(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                         unsigned threads = 0);

// The highest quality of the searching encoder, the same constant as the
// codec interface's.
using codec::MaxQuality;

// A whole stream at `quality` (0: exactly ADPCMEncodeParallel's bytes) from
// the zero state, on up to `threads` threads (0: one per core) in chunks
// whose seams are chosen where the paths of neighbouring chunks meet. The
// chunks depend on `count` alone: the bytes are the same on any number of
// threads. Higher
// qualities search over the codes for a stream that decodes closer to the
// samples; never worse, in squared error, than the greedy encoder's stream.
// A chunk whose thread cannot start is searched by the caller. Where
// `bytesSearched` is given, the search adds to it the sample bytes (two a
// sample) it has been through, a few thousand at a time, from every
// thread; by the end it has added 2 * count. May throw std::bad_alloc when
// memory runs out.
void ADPCMSearchEncode(const uint8_t* samples, int32_t count, uint8_t* out, int quality,
                       unsigned threads = 0, std::atomic<uint64_t>* bytesSearched = nullptr);

// The cores this process may run on: those its CPU affinity allows where the
// system tells (taskset, a container's cpuset), else every core; at least 1.
// "One per core" means this many.
unsigned UsableCores() noexcept;

// How the parallel coders and the search start a thread: one running
// run(work, chunk), or an empty one when the system has no thread to give.
// Never throws. It is defined in a file of its own, so that a test program
// can link its own definition, one that fails when told to.
std::thread StartCodingThread(void (*run)(const void* work, unsigned chunk), const void* work,
                              unsigned chunk) noexcept;

}  // namespace adpcm68
