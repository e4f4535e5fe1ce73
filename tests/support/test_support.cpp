// SPDX-License-Identifier: MIT
// The shared fixtures of test_support.h.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "files/paths/paths.h"

namespace adpcm68::test {

// Low byte first by shifting, so the result is the same whatever the host's byte order: 0x1234 is
// appended as 34 12.
void AppendU16(Bytes& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// Exactly four characters are read and no terminator is written, so a shorter id must be padded
// with spaces, as in "fmt ".
void AppendId(Bytes& bytes, const char* id) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(id[i]));
}

Bytes SampleBytes(const std::vector<int16_t>& samples) {
  Bytes bytes;
  for (int16_t sample : samples) AppendU16(bytes, static_cast<uint16_t>(sample));
  return bytes;
}

Bytes FormatBody(const FormatFields& fields) {
  Bytes body;
  AppendU16(body, fields.tag);
  AppendU16(body, fields.channels);
  AppendU32(body, fields.rate);
  // Whole bytes per sample: 44100 Hz mono at 16 bits gives 88200, while 4 bits divide to 0 and
  // make this field and the next one 0.
  AppendU32(body, fields.rate * fields.channels * (fields.bits / 8));
  // The cast keeps the low 16 bits: 65535 channels of 32 bits make 262140, stored as 65532.
  AppendU16(body, static_cast<uint16_t>(fields.channels * (fields.bits / 8)));
  AppendU16(body, fields.bits);
  return body;
}

Bytes BuildWAV(const std::vector<Chunk>& chunks) {
  Bytes file;
  AppendId(file, "RIFF");
  // Holds the place of the RIFF size, which is known only once every chunk is in.
  AppendU32(file, 0);
  AppendId(file, "WAVE");
  for (const Chunk& chunk : chunks) {
    AppendId(file, chunk.id.c_str());
    AppendU32(file, static_cast<uint32_t>(chunk.body.size()));
    file.insert(file.end(), chunk.body.begin(), chunk.body.end());
  }
  // The size leaves out the id and the size field themselves: a 52-byte file stores 44.
  SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

Bytes SimpleWAV(const std::vector<int16_t>& samples, const FormatFields& fields) {
  return BuildWAV({{"fmt ", FormatBody(fields)}, {"data", SampleBytes(samples)}});
}

void SetU32At(Bytes& bytes, size_t offset, uint32_t value) {
  // Overwrites in place and never grows the vector; at() throws std::out_of_range past its end.
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
  return value;
}

std::vector<int16_t> SamplesAt(const Bytes& bytes, size_t offset) {
  std::vector<int16_t> samples;
  // Comparing i + 1 avoids the wrap that size() - 1 would have on an empty vector; an odd last
  // byte is dropped.
  for (size_t i = offset; i + 1 < bytes.size(); i += 2)
    samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
  return samples;
}

std::u16string ToUTF16(const std::string& utf8) {
  std::u16string utf16;
  // The failure is recorded without stopping the test, so the caller still gets a string back.
  if (!unicode::UTF8ToUTF16(utf8, utf16)) ADD_FAILURE() << "not valid UTF-8: " << utf8;
  return utf16;
}

std::vector<int16_t> RandomSamples(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(-32768, 32767);
  std::vector<int16_t> samples(count);
  for (int16_t& sample : samples) sample = static_cast<int16_t>(value(generator));
  return samples;
}

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so sorting is what lets tests compare the list.
  std::sort(names.begin(), names.end());
  return names;
}

// The qualifier is needed because the member's own name hides the free function.
std::vector<std::string> TempDir::Names() const { return test::Names(path_); }

TempDir::TempDir() {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "adpcm68-test-%08x%08x", entropy(), entropy());
    path_ = std::filesystem::temp_directory_path() / name;
    // False means the name is already taken, so another is drawn; other errors throw at once.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code error;
  // A test may have taken away the owner's rights, without which the folder could not be emptied.
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace adpcm68::test
