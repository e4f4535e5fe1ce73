// SPDX-License-Identifier: MIT
// The searching encoder for conversions at quality above 0, in a file of its
// own so that a library that leaves the search out links
// interface/search_left_out.cpp instead (see wavfile_internal.h).
#include "codec/codec.h"
#include "wavfile.h"
#include "wavfile_internal.h"

namespace adpcm68 {

bool SearchEncode(const uint8_t* samples, int32_t count, uint8_t* stream, int quality,
                  unsigned threads, std::atomic<uint64_t>* bytesSearched) {
  ADPCMSearchEncode(samples, count, stream, quality, threads, bytesSearched);
  return true;
}

}  // namespace adpcm68
