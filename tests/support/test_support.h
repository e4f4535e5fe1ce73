// SPDX-License-Identifier: MIT
// Shared fixtures: WAV images built chunk by chunk, a private temporary
// folder, and whole-file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/wavfile/wavfile.h"

namespace adpcm68::test {

using Bytes = std::vector<uint8_t>;

void AppendU16(Bytes& bytes, uint16_t value);
void AppendU32(Bytes& bytes, uint32_t value);
void AppendId(Bytes& bytes, const char* id);

// Little-endian 16-bit sample bytes.
Bytes SampleBytes(const std::vector<int16_t>& samples);

struct FormatFields {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 44100;
  uint16_t bits = 16;
};

Bytes FormatBody(const FormatFields& fields = {});

// A RIFF/WAVE image from chunks given as (id, body) pairs; each chunk's size
// field is its body's length, with no pad byte, and the RIFF size is exact.
struct Chunk {
  std::string id;
  Bytes body;
};
Bytes BuildWAV(const std::vector<Chunk>& chunks);

// The plain two-chunk file most tests start from.
Bytes SimpleWAV(const std::vector<int16_t>& samples, const FormatFields& fields = {});

void SetU32At(Bytes& bytes, size_t offset, uint32_t value);
uint32_t U32At(const Bytes& bytes, size_t offset);
std::vector<int16_t> SamplesAt(const Bytes& bytes, size_t offset);

// UTF-16 form of a UTF-8 string, as a host would pass a path; a test
// failure for text that is not valid UTF-8.
std::u16string ToUTF16(const std::string& utf8);

// Deterministic test signals.
std::vector<int16_t> RandomSamples(size_t count, uint32_t seed);

// The names of what `folder` holds, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // The names of what the folder holds, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);

// The options with a conversion buffer of `bytes`.
inline ConvertOptions WithBuffer(ConvertOptions options, size_t bytes) {
  options.bufferBytes = bytes;
  return options;
}

}  // namespace adpcm68::test
