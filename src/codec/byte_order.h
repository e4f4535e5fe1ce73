// SPDX-License-Identifier: MIT
// Little-endian field and sample access at any byte offset, byte by byte so
// that the result is the same on any host; and the big-endian fields of
// the other containers' headers (AIFF, AU, RIFX).
#pragma once

#include <cstdint>

namespace adpcm68 {

inline uint16_t ReadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t ReadU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t ReadU32BE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void WriteU16LE(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void WriteU32LE(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

// A 16-bit sample, sign-extended; a written one keeps its low 16 bits.
inline int32_t ReadSampleLE(const uint8_t* p) { return static_cast<int16_t>(ReadU16LE(p)); }

inline void WriteSampleLE(uint8_t* p, int32_t sample) {
  WriteU16LE(p, static_cast<uint16_t>(sample));
}

}  // namespace adpcm68
