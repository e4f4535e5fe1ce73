// SPDX-License-Identifier: MIT
// The canonical 44-byte header of every WAV file the library writes.
#pragma once

#include <cstdint>

namespace adpcm68 {

constexpr uint32_t WAVHeaderSize = 44;
constexpr uint32_t OutputSampleRate = 44100;
// The rates a decoded file's header may state: the tool's --rate, the C++
// API's Options::rate, the Python module's rate.
constexpr uint32_t MaxRate = 1000000;
// The largest data chunk a header can state: the RIFF size, 36 bytes more,
// must fit in 32 bits.
constexpr uint64_t MaxDataBytes = UINT32_MAX - (WAVHeaderSize - 8);

struct WAVHeader {
  uint8_t bytes[WAVHeaderSize];
};

// Writes the canonical 44-byte header of a 16-bit mono PCM file holding
// `dataSize` sample bytes, little-endian whatever the host.
void FillWAVHeader(uint8_t* header, uint32_t dataSize, uint32_t sampleRate = OutputSampleRate);
inline void FillWAVHeader(WAVHeader* header, uint32_t dataSize) {
  FillWAVHeader(header->bytes, dataSize);
}

}  // namespace adpcm68
