// SPDX-License-Identifier: MIT
// The middle layer's own: what its conversions share and nothing above
// the layer calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "conversion.h"

namespace adpcm68 {

// The searching encoder that conversions at quality above 0 use: the
// codec's ADPCMSearchEncode (May throw std::bad_alloc). It is defined in a
// file of its own, files/wavfile/searched_encoding.cpp, so that the shared
// library, whose exports encode at quality 0 only, can link
// interface/search_left_out.cpp in its place and carry none of the search.
// False where the search is left out.
bool SearchEncode(const uint8_t* samples, int32_t count, uint8_t* stream, int quality,
                  unsigned threads, std::atomic<uint64_t>* bytesSearched);

// Adds `bytes` to options.bytesCoded where there is one.
inline void CountCoded(const ConvertOptions& options, uint64_t bytes) {
  if (options.bytesCoded) options.bytesCoded->fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace adpcm68
