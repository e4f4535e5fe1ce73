// SPDX-License-Identifier: MIT
// The WAV reader: the chunk walk (order, duplicates, pad bytes, short and
// extensible format chunks) and the reason given for each file it refuses.
#include <gtest/gtest.h>

#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::BuildWAV;
using test::Bytes;
using test::FormatBody;
using test::SampleBytes;

// Small WAV files are built in memory, parsed, and judged by the layout that comes back: status,
// offsets, sizes and which of two chunk walks was used. The plain walk takes each chunk as ending
// right after its body, while the padded walk expects a pad byte after an odd-sized body and is
// the fallback when the plain one fails. A visitor can record the chunks passed. The second half
// is a table of broken or unsupported files, each paired with the status it must give.
WAVLayout Parse(const Bytes& file) { return ParseWAV(file.data(), file.size()); }

// Eight samples, hence the data size of 16 bytes expected throughout.
const std::vector<int16_t> Ramp{100, 200, 300, 400, 500, 600, 700, 800};

TEST(WAVReader, FindsChunksInEitherOrderAndSkipsOthers) {
  const Bytes list(10, 'x');
  const Bytes fact{1, 0, 0, 0};
  const std::vector<std::vector<test::Chunk>> layouts = {
      {{"fmt ", FormatBody()}, {"data", SampleBytes(Ramp)}},
      {{"data", SampleBytes(Ramp)}, {"fmt ", FormatBody()}},
      {{"LIST", list}, {"fmt ", FormatBody()}, {"fact", fact}, {"data", SampleBytes(Ramp)}},
  };
  for (const auto& chunks : layouts) {
    const Bytes file = BuildWAV(chunks);
    const WAVLayout layout = Parse(file);
    ASSERT_EQ(layout.status, WAVStatus::Accepted);
    EXPECT_EQ(layout.dataSize, 16u);
    // The offset points at the chunk's body, past its 8-byte header, so the 16 bytes from there
    // must be the samples themselves.
    EXPECT_EQ(SampleBytes(Ramp), Bytes(file.begin() + static_cast<long>(layout.dataOffset),
                                       file.begin() + static_cast<long>(layout.dataOffset) + 16));
  }
}

TEST(WAVReader, StopsLookingOnceBothChunksAreFound) {
  Bytes file = test::SimpleWAV(Ramp);
  // Trailing garbage claiming a huge chunk is never read.
  test::AppendId(file, "junk");
  test::AppendU32(file, 0xFFFFFFF0u);
  // The RIFF size is made to cover the junk header as well, so it cannot be what ends the walk
  // before the huge chunk.
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  EXPECT_EQ(Parse(file).status, WAVStatus::Accepted);
}

TEST(WAVReader, RIFFSizeZeroIsAcceptedWhenTheChunksComeFirst) {
  Bytes file = test::SimpleWAV(Ramp);
  // A size of 0 does not end the walk, whereas a size of 4, which covers just the "WAVE" id, is
  // refused as NoChunks in the table below.
  test::SetU32At(file, 4, 0);
  EXPECT_EQ(Parse(file).status, WAVStatus::Accepted);
}

TEST(WAVReader, LaterChunkWithTheSameIdReplacesTheEarlier) {
  // Two data chunks in a row do not end the walk, because a format chunk is still wanted.
  const Bytes file = BuildWAV({{"data", SampleBytes({1, 2})},
                               {"data", SampleBytes(Ramp)},
                               {"fmt ", FormatBody({1, 2, 44100, 16})},
                               {"fmt ", FormatBody()}});
  // The walk stops once both are seen: the first fmt (stereo) is the one read.
  EXPECT_EQ(Parse(file).status, WAVStatus::NotMono);
}

TEST(WAVReader, ShortFormatChunkReadsItsFieldsFromTheBytesAfterIt) {
  // A 14-byte fmt body: bits per sample at offset 14 is the first byte of
  // the next chunk's id, so "data" makes it 0x6164, not 16.
  Bytes format = FormatBody();
  format.resize(14);
  EXPECT_EQ(Parse(BuildWAV({{"fmt ", format}, {"data", SampleBytes(Ramp)}})).status,
            WAVStatus::Not16Bit);
}

// Chunks as a RIFF writer lays them out: a pad byte after each odd-sized
// body, counted in the RIFF size.
Bytes PaddedWAV(const std::vector<test::Chunk>& chunks) {
  // Starts from the bare 12-byte RIFF header; its size field is set at the end, when the length is
  // known.
  Bytes file = BuildWAV({});
  for (const test::Chunk& chunk : chunks) {
    test::AppendId(file, chunk.id.c_str());
    test::AppendU32(file, static_cast<uint32_t>(chunk.body.size()));
    file.insert(file.end(), chunk.body.begin(), chunk.body.end());
    // The pad byte is left out of the chunk's own size field, so a reader has to work it out from
    // the odd size.
    if (chunk.body.size() % 2) file.push_back(0);
  }
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

// Keeps the id and offset of each reported chunk in order. The offset is that of the chunk's
// header, not of its body.
struct ChunkList : ChunkVisitor {
  std::vector<std::pair<std::string, uint64_t>> chunks;
  void OnChunk(const uint8_t id[4], uint32_t, uint64_t offset) override {
    chunks.emplace_back(std::string(id, id + 4), offset);
  }
};

TEST(WAVReader, FindsChunksAfterPadBytesWhenThePlainWalkCannot) {
  // LIST starts at 36 and takes 8 + 23 + 1 = 32 bytes, so "data" is at 68. A plain walk lands at
  // 67 on the pad byte and reads the size from bytes 71 to 74, which gives 0x1061, far past the
  // end of this 92-byte file.
  const Bytes file =
      PaddedWAV({{"fmt ", FormatBody()}, {"LIST", Bytes(23, 'i')}, {"data", SampleBytes(Ramp)}});
  ChunkList visited;
  const WAVLayout layout = ParseWAV(file.data(), file.size(), &visited);
  ASSERT_EQ(layout.status, WAVStatus::Accepted);
  EXPECT_EQ(layout.walk, ChunkWalk::Padded);
  EXPECT_EQ(layout.dataOffset, 12u + 24 + 32 + 8);
  EXPECT_EQ(layout.dataSize, 16u);
  const std::vector<std::pair<std::string, uint64_t>> expected{
      {"fmt ", 12}, {"LIST", 36}, {"data", 68}};
  // The failed plain walk also passed fmt and LIST; an exact list of three shows that its chunks
  // are not reported a second time.
  EXPECT_EQ(visited.chunks, expected);
}

TEST(WAVReader, AnOddChunkWithoutAPadByteIsWalkedAsStored) {
  // Here LIST takes 8 + 23 = 31 bytes with nothing after it. The plain walk succeeds, so no pad
  // byte is assumed although an odd chunk was passed.
  const Bytes file =
      BuildWAV({{"LIST", Bytes(23, 'i')}, {"fmt ", FormatBody()}, {"data", SampleBytes(Ramp)}});
  const WAVLayout layout = Parse(file);
  ASSERT_EQ(layout.status, WAVStatus::Accepted);
  EXPECT_EQ(layout.walk, ChunkWalk::Plain);
  EXPECT_TRUE(layout.passedOddChunk);
  EXPECT_EQ(layout.dataOffset, 12u + 31 + 24 + 8);
}

TEST(WAVReader, APaddedWalkThatFailsLeavesThePlainReason) {
  // Truncated inside the data header: both walks come up short, and the
  // plain walk's chunks are the ones reported.
  Bytes file =
      PaddedWAV({{"fmt ", FormatBody()}, {"LIST", Bytes(23, 'i')}, {"data", SampleBytes(Ramp)}});
  // Leaves the id "data" without its size. The plain walk needs bytes 67 to 74 and the padded one
  // 68 to 75, but the file ends after 72.
  file.resize(12 + 24 + 32 + 4);
  file.shrink_to_fit();
  ChunkList visited;
  const WAVLayout layout = ParseWAV(file.data(), file.size(), &visited);
  EXPECT_EQ(layout.status, WAVStatus::ChunkPastEnd);
  EXPECT_EQ(layout.walk, ChunkWalk::Plain);
  EXPECT_TRUE(layout.passedOddChunk);
  ASSERT_EQ(visited.chunks.size(), 2u);
  EXPECT_EQ(visited.chunks[1].second, 36u);
}

// WAVE_FORMAT_EXTENSIBLE with the standard GUID for `subformat`.
Bytes ExtensibleFormat(uint16_t subformat, uint16_t bits, uint16_t validBits) {
  // The 16 common bytes are followed by a 2-byte extension length and the 22 bytes it counts:
  // valid bits (2), channel mask (4) and GUID (2 + 14). That makes 40 in all, with the subformat
  // tag as the first two bytes of the GUID.
  Bytes body = FormatBody({0xFFFE, 2, 48000, bits});
  test::AppendU16(body, 22);
  test::AppendU16(body, validBits);
  test::AppendU32(body, 3);
  test::AppendU16(body, subformat);
  const Bytes tail{0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  body.insert(body.end(), tail.begin(), tail.end());
  return body;
}

TEST(WAVReader, ReadsTheExtensibleSubformatOnlyWhenItIsAllThere) {
  const Bytes whole = BuildWAV({{"fmt ", ExtensibleFormat(1, 32, 24)}, {"data", Bytes(8, 0)}});
  WAVLayout layout = Parse(whole);
  // The file is refused for its outer tag, 0xFFFE, even though the subformat is 1. The extension's
  // fields are still filled in for the caller.
  EXPECT_EQ(layout.status, WAVStatus::NotPCM);
  EXPECT_TRUE(layout.hasSubformat);
  EXPECT_EQ(layout.subformatTag, 1u);
  EXPECT_EQ(layout.validBits, 24u);
  // Two channels of 32 bits: 2 * 4 = 8 bytes.
  EXPECT_EQ(layout.blockAlign, 8u);

  Bytes otherGUID = ExtensibleFormat(3, 32, 32);
  // One changed bit in the GUID's fixed tail means that its first two bytes can no longer be taken
  // as a format tag.
  otherGUID.back() ^= 1;
  EXPECT_FALSE(Parse(BuildWAV({{"fmt ", otherGUID}, {"data", {}}})).hasSubformat);
  // The chunk says 40 bytes, but the file ends after 30 of them.
  Bytes cut = BuildWAV({{"data", {}}, {"fmt ", ExtensibleFormat(3, 32, 32)}});
  // The format chunk was put last so that the cut hits its end. The 16 common bytes remain, but
  // the GUID, at bytes 24 to 39 of the body, is incomplete.
  cut.resize(cut.size() - 10);
  cut.shrink_to_fit();
  layout = Parse(cut);
  EXPECT_TRUE(layout.hasFormatFields);
  EXPECT_FALSE(layout.hasSubformat);
}

TEST(WAVReader, FindsAChunkAnywhereOnTheChain) {
  // "fact" comes after both wanted chunks, where the parse has already stopped, so FindChunk has
  // to go on along the chain itself. The odd data body takes 8 + 65 + 1 = 74 bytes, and the pad
  // byte has to be counted to reach the header at 110. The format is not one that is accepted,
  // which must not prevent the search.
  const Bytes file = PaddedWAV({{"fmt ", FormatBody({0x31, 1, 8000, 0})},
                                {"data", Bytes(65, 0)},
                                {"fact", {0x40, 1, 0, 0}}});
  const WAVLayout layout = Parse(file);
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_TRUE(FindChunk(file.data(), file.size(), layout, "fact", offset, size));
  EXPECT_EQ(offset, 12u + 24 + 74 + 8);
  EXPECT_EQ(size, 4u);
  EXPECT_FALSE(FindChunk(file.data(), file.size(), layout, "LIST", offset, size));
}

struct RejectCase {
  const char* name;
  Bytes file;
  WAVStatus status;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

Bytes WithRIFFSize(Bytes file, uint32_t size) {
  test::SetU32At(file, 4, size);
  return file;
}

// Takes its file by value, so the shared good file stays whole for the next case.
Bytes Truncated(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

Bytes WithDataSize(uint32_t size) {
  Bytes file = test::SimpleWAV(Ramp);
  // The data size lies at 12 + 24 + 4 = 40, after the RIFF header, the format chunk and the id
  // "data".
  test::SetU32At(file, 40, size);
  return file;
}

// Each case changes as little as possible in a good file, so that one rule alone decides. A RIFF
// size of 4 + 24 covers "WAVE" and the format chunk, so the walk ends in good order without data.
// A data size of 17 is one more than the 16 bytes present.
std::vector<RejectCase> RejectCases() {
  const Bytes good = test::SimpleWAV(Ramp);
  Bytes wrapping = BuildWAV({{"LIST", {}}});
  // Adding the 8 header bytes to 0xFFFFFFF8 gives 0 in 32 bits, so a walk that did not check would
  // stand on this chunk forever.
  test::SetU32At(wrapping, 16, 0xFFFFFFF8u);
  // Ten bytes at the very end: the 16 bytes of format fields would run 6 past the file.
  Bytes shortFormatAtEnd = BuildWAV({{"data", SampleBytes(Ramp)}, {"fmt ", Bytes(10, 0)}});
  return {
      {"Empty", {}, WAVStatus::TooShort},
      {"ElevenBytes", Truncated(good, 11), WAVStatus::TooShort},
      {"NotRIFF",
       [&] {
         Bytes f = good;
         f[0] = 'X';
         return f;
       }(),
       WAVStatus::NotRIFFWAVE},
      {"NotWAVE",
       [&] {
         Bytes f = good;
         f[11] = 'X';
         return f;
       }(),
       WAVStatus::NotRIFFWAVE},
      {"RIFFSizeFour", WithRIFFSize(good, 4), WAVStatus::NoChunks},
      {"HeaderOnly", Truncated(good, 12), WAVStatus::ChunkPastEnd},
      {"ChunkHeaderCut", Truncated(good, 16), WAVStatus::ChunkPastEnd},
      {"RIFFSizeLargerThanFile", WithRIFFSize(BuildWAV({{"fmt ", FormatBody()}}), 1000),
       WAVStatus::ChunkPastEnd},
      {"RIFFSizeEndsBeforeData", WithRIFFSize(good, 4 + 24), WAVStatus::MissingData},
      {"OnlyData", BuildWAV({{"data", SampleBytes(Ramp)}}), WAVStatus::MissingFormat},
      {"ChunkSizeWraps", wrapping, WAVStatus::ChunkSizeWraps},
      {"ShortFormatAtEnd", shortFormatAtEnd, WAVStatus::FormatPastEnd},
      {"DataPastEnd", WithDataSize(17), WAVStatus::DataPastEnd},
      {"DataHuge", WithDataSize(0xFFFFFFF0u), WAVStatus::DataPastEnd},
      {"Stereo", test::SimpleWAV(Ramp, {1, 2, 44100, 16}), WAVStatus::NotMono},
      {"EightBit", test::SimpleWAV(Ramp, {1, 1, 44100, 8}), WAVStatus::Not16Bit},
      {"TwentyFourBit", test::SimpleWAV(Ramp, {1, 1, 44100, 24}), WAVStatus::Not16Bit},
      {"FloatTag", test::SimpleWAV(Ramp, {3, 1, 44100, 16}), WAVStatus::NotPCM},
      {"ExtensibleTag", test::SimpleWAV(Ramp, {0xFFFE, 1, 44100, 16}), WAVStatus::NotPCM},
  };
}

class WAVReaderRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(WAVReaderRejects, WithTheReason) {
  const RejectCase& c = GetParam();
  // An exact-size heap copy lets ASan catch any read past the end.
  Bytes file = c.file;
  file.shrink_to_fit();
  EXPECT_EQ(Parse(file).status, c.status);
}

// RejectCases() is called while the tests are being registered, before any of them runs.
INSTANTIATE_TEST_SUITE_P(Hostile, WAVReaderRejects, ::testing::ValuesIn(RejectCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace adpcm68
