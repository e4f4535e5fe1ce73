// SPDX-License-Identifier: MIT
// Arbitrary samples, at an arbitrary byte offset, encoded then decoded:
// lengths must follow the rules and nothing may be touched out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adpcm68;
  if (size == 0) return 0;
  // The first byte chooses a junk chunk size that shifts the samples' offset.
  const uint32_t junk = data[0] % 8;
  const uint32_t dataSize = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> image(12 + 8 + junk + 8 + 16 + 8 + dataSize);
  uint8_t* p = image.data();
  std::memcpy(p, "RIFF", 4);
  WriteU32LE(p + 4, static_cast<uint32_t>(image.size() - 8));
  std::memcpy(p + 8, "WAVEjunk", 8);
  WriteU32LE(p + 16, junk);
  p += 20 + junk;
  std::memcpy(p, "fmt ", 4);
  WriteU32LE(p + 4, 16);
  const uint8_t format[16] = {1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
  std::memcpy(p + 8, format, 16);
  std::memcpy(p + 24, "data", 4);
  WriteU32LE(p + 28, dataSize);
  std::memcpy(p + 32, data + 1, dataSize);

  std::vector<uint8_t> stream;
  const ConvertResult encoded =
      EncodeWAV(ConvertSource::Memory(image.data(), image.size()), ConvertSink::Memory(stream));
  if (encoded.status != ConvertStatus::Done || encoded.bytesWritten != stream.size()) std::abort();
  std::vector<uint8_t> wav;
  const ConvertResult decoded =
      DecodeADPCM68(ConvertSource::Memory(stream.data(), stream.size()), ConvertSink::Memory(wav));
  if (decoded.status != ConvertStatus::Done) std::abort();
  if (wav.size() != WAVHeaderSize + 2 * ((dataSize >> 1) & ~1u)) std::abort();
  return 0;
}
