// SPDX-License-Identifier: MIT
#include <cstring>

#include "codec/codec.h"
#include "wavfile.h"

namespace adpcm68 {

void FillWAVHeader(uint8_t* header, uint32_t dataSize, uint32_t sampleRate) {
  constexpr uint16_t Channels = 1;
  constexpr uint16_t BitsPerSample = 16;
  constexpr uint16_t BlockAlign = Channels * BitsPerSample / 8;
  std::memcpy(header, "RIFF", 4);
  // Counts what follows this field: 44 - 8 = 36 header bytes plus the data, so 1000 gives 1036.
  WriteU32LE(header + 4, dataSize + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  WriteU32LE(header + 16, 16);
  WriteU16LE(header + 20, 1);
  WriteU16LE(header + 22, Channels);
  WriteU32LE(header + 24, sampleRate);
  // Bytes per second: 44100 * 2 = 88200.
  WriteU32LE(header + 28, sampleRate * BlockAlign);
  WriteU16LE(header + 32, BlockAlign);
  WriteU16LE(header + 34, BitsPerSample);
  std::memcpy(header + 36, "data", 4);
  WriteU32LE(header + 40, dataSize);
}

}  // namespace adpcm68
