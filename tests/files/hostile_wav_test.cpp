// SPDX-License-Identifier: MIT
// Hostile WAV files, generated here: each is either converted exactly as a
// plain reading of the chunk rules says, or rejected with no target file.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// The chunk rules read straight: where the data lies if the file is
// accepted, nothing if any read would leave the file. When the walk as
// stored passes an odd-sized chunk and does not find both chunks, a second
// walk skips a pad byte after each odd-sized body.
struct Accepted {
  // Offset of the first byte of sound, just past the chunk's 8-byte header.
  uint64_t dataOffset;
  // The size as stored in the chunk, which may be odd or not a multiple of four.
  uint32_t dataSize;
};

// What one walk learned. A later chunk with the same id replaces an earlier one for as long as the
// other kind is still missing.
struct Found {
  std::optional<uint64_t> format, data;
  uint32_t dataSize = 0;
  // Set when an odd-sized chunk was stepped over before both chunks were known; without one the
  // padded walk would take the same steps.
  bool passedOdd = false;
  bool both() const { return format && data; }
};

std::optional<Accepted> ReferenceWalk(const Bytes& f) {
  // Little-endian reads without bounds checks: the caller first makes sure that the bytes are in
  // the file.
  auto u16 = [&](uint64_t at) { return static_cast<uint32_t>(f[at] | f[at + 1] << 8); };
  auto u32 = [&](uint64_t at) { return u16(at) | u16(at + 2) << 16; };
  auto id = [&](uint64_t at, const char* name) {
    return std::equal(name, name + 4, f.begin() + at);
  };
  if (f.size() < 12 || !id(0, "RIFF") || !id(8, "WAVE")) return std::nullopt;
  auto walk = [&](bool padded) {
    Found found;
    // The RIFF size includes the four bytes of "WAVE". A size of 4 leaves no chunks, while 0 wraps
    // to 0xFFFFFFFC and lets the walk run until it has both chunks or leaves the file.
    uint32_t remaining = u32(4) - 4;
    if (remaining == 0) return found;
    uint64_t at = 12;
    while (!found.both()) {
      // No room for another chunk header. What was found is dropped, but passedOdd is kept because
      // it decides whether the padded walk is tried.
      if (at + 8 > f.size()) return Found{{}, {}, 0, found.passedOdd};
      const uint32_t size = u32(at + 4);
      if (id(at, "fmt ")) found.format = at + 8;
      if (id(at, "data")) found.data = at + 8, found.dataSize = size;
      // The chunk that completes the pair is not stepped over to find anything, so its odd size
      // doesn't count.
      if (!found.both() && size % 2) found.passedOdd = true;
      // The plain step wraps at 32 bits: size 0xFFFFFFFF moves 7 bytes on. The padded step is a
      // 64-bit sum, so a huge size leads out of the file.
      const uint64_t advance = padded ? 8ull + size + size % 2 : uint32_t(8 + size);
      // Size 0xFFFFFFF8 gives a plain step of 0, which would visit the same chunk forever.
      if (advance == 0) return Found{{}, {}, 0, found.passedOdd};
      at += advance;
      remaining -= static_cast<uint32_t>(advance);
      // Only an exact zero ends the walk. A RIFF size that ends inside a chunk wraps below zero
      // and the walk goes on.
      if (remaining == 0) break;
    }
    return found;
  };
  Found found = walk(false);
  if (!found.both() && found.passedOdd) found = walk(true);
  // Sixteen bytes are needed whatever size the format chunk states, because the fields read below
  // reach up to its byte 15.
  if (!found.both() || *found.format + 16 > f.size()) return std::nullopt;
  const uint64_t format = *found.format;
  if (u16(format) != 1 || u16(format + 2) != 1 || u16(format + 14) != 16) return std::nullopt;
  // The offset is 64 bits wide, so a size near 2^32 cannot wrap the sum back into the file.
  if (*found.data + found.dataSize > f.size()) return std::nullopt;
  return Accepted{*found.data, found.dataSize};
}

struct HostileCase {
  std::string name;
  Bytes file;
};

// GoogleTest finds this by its name and prints the case's name instead of the bytes of its file.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The stored size is separate from the body's length, so a case can state a false size or put a
// pad byte in the body without counting it.
Bytes Chunk(const char* id, uint32_t size, const Bytes& body) {
  Bytes chunk;
  test::AppendId(chunk, id);
  test::AppendU32(chunk, size);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

Bytes RIFF(uint32_t riffSize, const std::vector<Bytes>& chunks) {
  Bytes file;
  test::AppendId(file, "RIFF");
  test::AppendU32(file, riffSize);
  test::AppendId(file, "WAVE");
  for (const Bytes& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// The RIFF size is what follows the first 8 bytes, true to the file's real length even where a
// chunk inside lies about its own.
Bytes ExactRIFF(const std::vector<Bytes>& chunks) {
  Bytes file = RIFF(0, chunks);
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

std::vector<HostileCase> HostileCases() {
  const Bytes format = test::FormatBody();
  const Bytes samples = test::SampleBytes(test::RandomSamples(101, 8));
  const Bytes fmt = Chunk("fmt ", 16, format);
  const Bytes data = Chunk("data", static_cast<uint32_t>(samples.size()), samples);
  const Bytes valid = ExactRIFF({fmt, Chunk("LIST", 3, {1, 2, 3}), data});

  std::vector<HostileCase> cases;
  // Cuts the 257-byte file at every length from 0 up to the whole, which is the one prefix that
  // keeps all its data.
  for (size_t cut = 0; cut <= valid.size(); ++cut)
    cases.push_back({"Prefix" + std::to_string(cut), Bytes(valid.begin(), valid.begin() + cut)});
  // Sizes around the 32-bit wrap: with the 8-byte header added, the last three give 0xFFFFFFFF, 0
  // and 7.
  for (uint32_t size : {0x7FFFFFFFu, 0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    cases.push_back(
        {"JunkSize" + std::to_string(size), ExactRIFF({Chunk("junk", size, {}), fmt, data})});
    cases.push_back(
        {"DataSize" + std::to_string(size), ExactRIFF({fmt, Chunk("data", size, samples)})});
    cases.push_back(
        {"FormatSize" + std::to_string(size), ExactRIFF({Chunk("fmt ", size, format), data})});
  }
  for (uint32_t riff : {0u, 4u, 5u, 12u, 28u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    cases.push_back({"RIFFSize" + std::to_string(riff), RIFF(riff, {fmt, data})});
  Bytes shortFormat(format.begin(), format.begin() + 10);
  cases.push_back({"ShortFormatAtEnd", ExactRIFF({data, Chunk("fmt ", 10, shortFormat)})});
  // The bit depth is read past the 10-byte body, from the data chunk's size field: 202 instead of
  // 16, so the file is rejected.
  cases.push_back({"ShortFormatMidway", ExactRIFF({Chunk("fmt ", 10, shortFormat), data})});
  // The later format counts because data has not been seen yet: this file is accepted and the next
  // one, with stereo second, is rejected.
  cases.push_back({"TwoFormatsStereoFirst",
                   ExactRIFF({Chunk("fmt ", 16, test::FormatBody({1, 2, 44100, 16})), fmt, data})});
  cases.push_back({"TwoFormatsMonoFirst",
                   ExactRIFF({fmt, Chunk("fmt ", 16, test::FormatBody({1, 2, 44100, 16})), data})});
  cases.push_back({"OddChunkWithPadByte", ExactRIFF({Chunk("odd ", 3, {1, 2, 3, 0}), fmt, data})});
  cases.push_back({"OddChunkWithoutPadByte", ExactRIFF({Chunk("odd ", 3, {1, 2, 3}), fmt, data})});
  // A 23-byte LIST and its pad byte: the plain walk lands on "\0dat".
  const Bytes list23 = Chunk("LIST", 23, Bytes(24, 'i'));
  const Bytes padded = ExactRIFF({fmt, list23, data});
  cases.push_back({"ListOfTwentyThreeWithPadByte", padded});
  // The data chunk starts at 12 + 24 + 32 = 68. The cuts take the last byte of sound, then end the
  // file at 72 and 75, inside that chunk's header.
  for (size_t cut : {padded.size() - 1, size_t{12 + 24 + 32 + 4}, size_t{12 + 24 + 32 + 7}})
    cases.push_back(
        {"PaddedCutTo" + std::to_string(cut), Bytes(padded.begin(), padded.begin() + cut)});
  cases.push_back({"PaddedRIFFSizeZero", RIFF(0, {list23, fmt, data})});
  // Leaves 32 bytes for chunks, exactly the LIST with its pad byte, so the padded walk stops
  // before the format.
  cases.push_back({"PaddedRIFFSizeShort", RIFF(8 + 24 + 4, {list23, fmt, data})});
  cases.push_back(
      {"PaddedStereo",
       ExactRIFF({list23, Chunk("fmt ", 16, test::FormatBody({1, 2, 44100, 16})), data})});
  cases.push_back({"PadByteAfterOddFormat", ExactRIFF({Chunk("fmt ", 17,
                                                             [&] {
                                                               Bytes b = format;
                                                               b.push_back(7);
                                                               b.push_back(0);
                                                               return b;
                                                             }()),
                                                       Chunk("odd ", 1, {9, 0}), data})});
  cases.push_back(
      {"PaddedDataFirst", ExactRIFF({Chunk("data", 5, {1, 2, 3, 4, 5, 0}), list23, fmt})});
  // In the padded walk 8 + 0xFFFFFFF7 + 1 is 2^32, far past the end; held in 32 bits it would be 0
  // and the walk would stand still.
  cases.push_back({"PadBytesAroundWrappingSize",
                   ExactRIFF({list23, Chunk("junk", 0xFFFFFFF7u, {}), fmt, data})});
  std::vector<Bytes> manyChunks(50000, Chunk("none", 0, {}));
  manyChunks.push_back(fmt);
  manyChunks.push_back(data);
  cases.push_back({"FiftyThousandEmptyChunks", ExactRIFF(manyChunks)});
  cases.push_back({"DataPastEnd", ExactRIFF({fmt, Chunk("data", 1000, samples)})});
  // Has to stay last: AcceptsTheValidShapes expects the final case to be accepted.
  cases.push_back({"EmptyData", ExactRIFF({fmt, Chunk("data", 0, {})})});
  return cases;
}

class HostileWAV : public ::testing::TestWithParam<HostileCase> {};

// The reference walk decides which outcome is right. For an accepted file the expected stream is
// coded here straight from the bytes the walk points at, so a wrong offset or size in the reader
// shows up as different output.
TEST_P(HostileWAV, IsConvertedExactlyOrRejectedWithNoFile) {
  const HostileCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), c.file);
  const ConvertResult result = EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                                         ConvertSink::File(dir.File("out").c_str()));
  const std::optional<Accepted> expected = ReferenceWalk(c.file);
  if (!expected) {
    EXPECT_EQ(result.status, ConvertStatus::Rejected);
    EXPECT_FALSE(test::Exists(dir.File("out")));
    return;
  }
  ASSERT_EQ(result.status, ConvertStatus::Done) << int(result.wav.status);
  const uint32_t count = expected->dataSize / 2;
  Bytes stream(StreamBytesFor(count));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, c.file.data() + expected->dataOffset, static_cast<int32_t>(count),
              stream.data());
  // Only whole groups of four data bytes reach the file: 202 bytes are 101 samples but 50 stream
  // bytes, and the half-filled last byte is dropped.
  stream.resize(expected->dataSize / 4);
  EXPECT_EQ(test::ReadFile(dir.File("out")), stream);
}

INSTANTIATE_TEST_SUITE_P(Generated, HostileWAV, ::testing::ValuesIn(HostileCases()),
                         [](const auto& info) { return info.param.name; });

// The reference itself must accept what it should, or the table proves
// nothing.
TEST(HostileWAVReference, AcceptsTheValidShapes) {
  int accepted = 0;
  for (const HostileCase& c : HostileCases()) accepted += ReferenceWalk(c.file).has_value();
  // Guards against a reference that rejects nearly everything, which would let a reader that does
  // the same pass the table.
  EXPECT_GE(accepted, 6);
  EXPECT_TRUE(ReferenceWalk(HostileCases().back().file).has_value());
  const std::set<std::string> mendedOrKept{"ListOfTwentyThreeWithPadByte", "OddChunkWithPadByte",
                                           "PaddedDataFirst", "PadByteAfterOddFormat",
                                           "OddChunkWithoutPadByte"};
  const std::set<std::string> refused{"PaddedStereo", "PaddedRIFFSizeShort"};
  // Looks the cases up by name, so renaming one in HostileCases without changing these sets would
  // silently skip its check.
  for (const HostileCase& c : HostileCases()) {
    if (mendedOrKept.count(c.name)) {
      EXPECT_TRUE(ReferenceWalk(c.file).has_value()) << c.name;
    }
    if (refused.count(c.name)) {
      EXPECT_FALSE(ReferenceWalk(c.file).has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace adpcm68
