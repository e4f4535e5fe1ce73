// SPDX-License-Identifier: MIT
// The shared library's exports encode at quality 0 only, so the library
// carries no searching encoder: this stands in for
// files/wavfile/searched_encoding.cpp, and the linker then takes none of the
// search from the files and codec libraries. (The tool, the C++ API and the
// Python module link the search itself.)
#include "files/files.h"
#include "files/wavfile/wavfile_internal.h"

namespace adpcm68 {

bool SearchEncode(const uint8_t*, int32_t, uint8_t*, int, unsigned, std::atomic<uint64_t>*) {
  return false;
}

}  // namespace adpcm68
