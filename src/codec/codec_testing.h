// SPDX-License-Identifier: MIT
// The coders in chunks chosen by the caller, for the tests, which reach the
// seams between chunks on short inputs. Nothing but the tests and the
// coders' own files includes this header.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec.h"

namespace adpcm68 {

// ADPCMEncodeParallel and ADPCMDecodeParallel in `chunks` chunks (0 or 1:
// serially), each but the first on a thread of its own, at any length, with
// no chunk shorter than 1024 samples.
void ADPCMEncodeChunked(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out,
                        unsigned chunks);
void ADPCMDecodeChunked(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                        unsigned chunks);

// ADPCMEncodeChunked on the `count` samples from position `begin` (even) of
// a longer input whose first sample is at `samples`, into the same
// positions of the stream at `out`: the positions of the longest inputs and
// past them, as the encoder steps through them, on a window of them.
void ADPCMEncodeChunkedAt(ADPCMState* state, const uint8_t* samples, int64_t begin, int32_t count,
                          uint8_t* out, unsigned chunks);

// ADPCMSearchEncode in `chunks` chunks (0 or 1: serially) at any length, on
// up to `threads` threads (0: one a chunk).
void ADPCMSearchEncodeChunked(const uint8_t* samples, int32_t count, uint8_t* out, int quality,
                              unsigned chunks, std::atomic<uint64_t>* bytesSearched = nullptr,
                              unsigned threads = 0);

}  // namespace adpcm68
