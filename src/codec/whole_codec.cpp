// SPDX-License-Identifier: MIT
// Whole-stream encoding at a chosen quality, behind include/adpcm68/codec.hpp.
#include <cstring>
#include <new>
#include <vector>

#include "adpcm68/codec.hpp"
#include "codec.h"

namespace adpcm68::codec {

namespace {

bool LittleEndianHost() {
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

bool EncodeWhole(const int16_t* samples, size_t count, uint8_t* out, int quality,
                 unsigned threads) {
  // Refused before the int32_t cast below, which could not hold a larger count.
  if (count > static_cast<size_t>(INT32_MAX)) return false;
  try {
    std::vector<uint8_t> staged;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples);
    // Only big-endian hosts pay for a copy; elsewhere the samples' bytes are already in the order
    // the encoder reads.
    if (!LittleEndianHost()) {
      staged.resize(2 * count);
      for (size_t i = 0; i < count; ++i) WriteSampleLE(&staged[2 * i], samples[i]);
      bytes = staged.data();
    }
    ADPCMSearchEncode(bytes, static_cast<int32_t>(count), out, quality, threads);
    return true;
  } catch (const std::bad_alloc&) {
    // Codes may already have been written to out when an allocation fails, so its contents mean
    // nothing after false.
    return false;
  }
}

}  // namespace adpcm68::codec
