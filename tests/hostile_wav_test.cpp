// Hostile WAV files, generated here: each is either converted exactly as a
// plain reading of the chunk rules says, or rejected with no target file.
#include <gtest/gtest.h>

#include <optional>

#include "codec/codec.h"
#include "test_support.h"
#include "wavfile/wavfile.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// The chunk rules read straight: where the data lies if the file is
// accepted, nothing if any read would leave the file.
struct Accepted {
  // Counted from the start of the file to the chunk's body, in 64 bits so that adding a 32-bit
  // size cannot wrap.
  uint64_t dataOffset;
  uint32_t dataSize;
};

// Follows the plain walk without pad bytes. With the odd chunk that has one, the next header is
// therefore read at 12 + 8 + 3 = 23, one byte before "fmt ", and the file counts as refused.
std::optional<Accepted> ReferenceWalk(const Bytes& f) {
  // Little-endian, and without a bounds check: every caller must have compared the offset with the
  // file size first.
  auto u16 = [&](uint64_t at) { return static_cast<uint32_t>(f[at] | f[at + 1] << 8); };
  auto u32 = [&](uint64_t at) { return u16(at) | u16(at + 2) << 16; };
  auto id = [&](uint64_t at, const char* name) {
    return std::equal(name, name + 4, f.begin() + at);
  };
  if (f.size() < 12 || !id(0, "RIFF") || !id(8, "WAVE")) return std::nullopt;
  // Unsigned on purpose. A RIFF size of 0 wraps to 0xFFFFFFFC and the walk goes on, while 4 leaves
  // nothing to walk.
  uint32_t remaining = u32(4) - 4;
  if (remaining == 0) return std::nullopt;
  std::optional<uint64_t> format, data;
  uint32_t dataSize = 0;
  uint64_t at = 12;
  while (!(format && data)) {
    if (at + 8 > f.size()) return std::nullopt;
    const uint32_t size = u32(at + 4);
    // A repeated chunk overwrites the earlier one as long as the other kind is still missing.
    if (id(at, "fmt ")) format = at + 8;
    if (id(at, "data")) data = at + 8, dataSize = size;
    // The sum is kept in 32 bits: 0xFFFFFFF8 gives 0 and is refused below, and 0xFFFFFFFF gives 7,
    // which leads back into the same chunk's header. As a zero step is refused, the position grows
    // each time and the loop must end.
    const uint32_t advance = 8 + size;
    if (advance == 0) return std::nullopt;
    at += advance;
    remaining -= advance;
    // Reaching exactly zero is the one way the RIFF size ends the walk. With a RIFF size of 5, one
    // byte remains; taking off the 24 of the format chunk wraps to 0xFFFFFFE9, and the data chunk
    // is still found. With 28 the result is 0 and the data is missed.
    if (remaining == 0) break;
  }
  // The end of the format fields is checked before the next line reads them. The chunk's own size
  // plays no part, so a short one is read on into whatever follows.
  if (!format || !data || *format + 16 > f.size()) return std::nullopt;
  if (u16(*format) != 1 || u16(*format + 2) != 1 || u16(*format + 14) != 16) return std::nullopt;
  if (*data + dataSize > f.size()) return std::nullopt;
  return Accepted{*data, dataSize};
}

struct HostileCase {
  std::string name;
  Bytes file;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The size is written as given and not taken from the body, which lets a case claim more or less
// than is there.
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

// For cases whose RIFF size should be right, so that something else decides.
Bytes ExactRIFF(const std::vector<Bytes>& chunks) {
  Bytes file = RIFF(0, chunks);
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

std::vector<HostileCase> HostileCases() {
  const Bytes format = test::FormatBody();
  // 101 samples make 202 bytes, which is no multiple of 4, so the dropped last sample is tested
  // too.
  const Bytes samples = test::SampleBytes(test::RandomSamples(101, 8));
  const Bytes fmt = Chunk("fmt ", 16, format);
  const Bytes data = Chunk("data", static_cast<uint32_t>(samples.size()), samples);
  // The three-byte LIST has no pad byte, which puts the data body at the odd offset 12 + 24 + 11 +
  // 8 = 55.
  const Bytes valid = ExactRIFF({fmt, Chunk("LIST", 3, {1, 2, 3}), data});

  std::vector<HostileCase> cases;
  // Runs up to and including the full length, so the last prefix is the valid file. The RIFF size
  // inside remains that of the whole file.
  for (size_t cut = 0; cut <= valid.size(); ++cut)
    cases.push_back({"Prefix" + std::to_string(cut), Bytes(valid.begin(), valid.begin() + cut)});
  // Values around the 32-bit wrap: with the 8 header bytes added they become 0x80000007,
  // 0xFFFFFFFF, 0 and 7.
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
  // The field for bits per sample falls on the low half of the next chunk's size, 202, and is not
  // 16.
  cases.push_back({"ShortFormatMidway", ExactRIFF({Chunk("fmt ", 10, shortFormat), data})});
  cases.push_back({"TwoFormatsStereoFirst",
                   ExactRIFF({Chunk("fmt ", 16, test::FormatBody({1, 2, 44100, 16})), fmt, data})});
  // Both format chunks come before the data, so the later, stereo one counts and the file is
  // refused; in the case above it is the mono one.
  cases.push_back({"TwoFormatsMonoFirst",
                   ExactRIFF({fmt, Chunk("fmt ", 16, test::FormatBody({1, 2, 44100, 16})), data})});
  cases.push_back({"OddChunkWithPadByte", ExactRIFF({Chunk("odd ", 3, {1, 2, 3, 0}), fmt, data})});
  cases.push_back({"OddChunkWithoutPadByte", ExactRIFF({Chunk("odd ", 3, {1, 2, 3}), fmt, data})});
  std::vector<Bytes> manyChunks(50000, Chunk("none", 0, {}));
  manyChunks.push_back(fmt);
  manyChunks.push_back(data);
  cases.push_back({"FiftyThousandEmptyChunks", ExactRIFF(manyChunks)});
  cases.push_back({"DataPastEnd", ExactRIFF({fmt, Chunk("data", 1000, samples)})});
  // Keep this case last: the test of the reference takes back() of the list and expects it to be
  // accepted.
  cases.push_back({"EmptyData", ExactRIFF({fmt, Chunk("data", 0, {})})});
  return cases;
}

class HostileWAV : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileWAV, IsConvertedExactlyOrRejectedWithNoFile) {
  const HostileCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), c.file);
  const ConvertResult result = ConvertWAVFile(dir.File("in.wav").c_str(), dir.File("out").c_str());
  const std::optional<Accepted> expected = ReferenceWalk(c.file);
  if (!expected) {
    EXPECT_EQ(result.status, ConvertStatus::Rejected);
    EXPECT_FALSE(test::Exists(dir.File("out")));
    return;
  }
  ASSERT_EQ(result.status, ConvertStatus::Done) << int(result.wav.status);
  // An odd last byte of data is not a sample and is dropped here.
  const uint32_t count = expected->dataSize / 2;
  Bytes stream(StreamBytesFor(count));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, c.file.data() + expected->dataOffset, static_cast<int32_t>(count),
              stream.data());
  // The encoder is given all the samples, but the file holds dataSize / 4 bytes: for 202 bytes
  // that is 50, without the 101st sample.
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
  // A lower bound, so that new cases can be added without changing it.
  EXPECT_GE(accepted, 6);
  EXPECT_TRUE(ReferenceWalk(HostileCases().back().file).has_value());
}

}  // namespace
}  // namespace adpcm68
