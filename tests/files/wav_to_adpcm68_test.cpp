// SPDX-License-Identifier: MIT
// WAV to stream conversion: the stream's bytes, odd data offsets, the reason
// and place of a refusal, and no partial target when a write fails.
#include <gtest/gtest.h>

#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// WAV files written to a temporary directory are converted to stream files, and the target's bytes
// or the reported failure are checked. The table pairs samples with the exact stream they must
// give, and the tests after it cover data at an odd offset and refused input. ConvertWAVToADPCM68
// returns 1 or 0, while EncodeWAV takes a source and a sink and returns a result with the status,
// the parsed layout and the system error. The recurring rule is what may be left on disk: a
// refused input must not touch the target, and a successful one replaces it completely.
struct StreamCase {
  const char* name;
  std::vector<int16_t> samples;
  uint32_t rate;
  Bytes stream;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class WAVToStream : public ::testing::TestWithParam<StreamCase> {};

// A stream byte holds two samples, that is 4 bytes of data, and the division rounds down. Three
// samples are 6 bytes and give 1 stream byte; five are 10 bytes and give 2. A single sample gives
// 0, yet the empty target must still exist to be read back.
TEST_P(WAVToStream, WritesDataSizeOverFourBytes) {
  const StreamCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(c.samples, {1, 1, c.rate, 16}));
  EXPECT_EQ(ConvertWAVToADPCM68(dir.File("in.wav").c_str(), dir.File("out").c_str()), 1);
  EXPECT_EQ(test::ReadFile(dir.File("out")), c.stream);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, WAVToStream,
    ::testing::Values(StreamCase{"Ramp",
                                 {100, 200, 300, 400, 500, 600, 700, 800},
                                 44100,
                                 {0x77, 0x77, 0x61, 0x11}},
                      StreamCase{"Rate8000IsIgnored",
                                 {100, 200, 300, 400, 500, 600, 700, 800},
                                 8000,
                                 {0x77, 0x77, 0x61, 0x11}},
                      StreamCase{"OneSampleGivesAnEmptyFile", {1000}, 44100, {}},
                      StreamCase{"NoSamples", {}, 44100, {}},
                      StreamCase{"ThreeSamplesDropTheLast", {1000, -1000, 0}, 44100, {0x7F}},
                      StreamCase{"FiveSamples", {100, 200, 300, 400, 500}, 44100, {0x77, 0x77}}),
    [](const auto& info) { return info.param.name; });

TEST(WAVToStream, DataAtAnOddOffsetEncodesLikeAnAlignedOne) {
  test::TempDir dir;
  // An odd count on purpose: 999 samples are 1998 bytes, and 1998 / 4 = 499 leaves the last sample
  // out.
  const auto samples = test::RandomSamples(999, 3);
  test::WriteFile(dir.File("even.wav"), test::SimpleWAV(samples));
  // A 3-byte chunk with no pad byte puts the data body at an odd offset.
  test::WriteFile(dir.File("odd.wav"), test::BuildWAV({{"fmt ", test::FormatBody()},
                                                       {"odd ", {1, 2, 3}},
                                                       {"data", test::SampleBytes(samples)}}));
  ASSERT_EQ(ConvertWAVToADPCM68(dir.File("even.wav").c_str(), dir.File("even").c_str()), 1);
  ASSERT_EQ(ConvertWAVToADPCM68(dir.File("odd.wav").c_str(), dir.File("odd").c_str()), 1);
  EXPECT_EQ(test::ReadFile(dir.File("even")).size(), 999u * 2 / 4);
  EXPECT_EQ(test::ReadFile(dir.File("even")), test::ReadFile(dir.File("odd")));
}

TEST(WAVToStream, RejectedInputCreatesNoTargetAndLeavesAnExistingOneAlone) {
  test::TempDir dir;
  test::WriteFile(dir.File("stereo.wav"), test::SimpleWAV({1, 2, 3, 4}, {1, 2, 44100, 16}));
  test::WriteFile(dir.File("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
  // Three different ways to fail: a valid WAV of the wrong kind, a file that is no WAV at all, and
  // no file.
  for (const char* input : {"stereo.wav", "text.wav", "missing.wav"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ConvertWAVToADPCM68(dir.File(input).c_str(), dir.File("new").c_str()), 0);
    EXPECT_FALSE(test::Exists(dir.File("new")));
    // Written anew in every round, so one input's result cannot hide what the next one does to the
    // target.
    test::WriteFile(dir.File("old"), {9, 9});
    EXPECT_EQ(ConvertWAVToADPCM68(dir.File(input).c_str(), dir.File("old").c_str()), 0);
    EXPECT_EQ(test::ReadFile(dir.File("old")), (Bytes{9, 9}));
  }
}

TEST(WAVToStream, ReportsWhyAndWhere) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({1, 2, 3, 4}, {1, 1, 44100, 8}));
  // The status says that the file was refused, and the layout inside the result says why, with the
  // offending field's value.
  ConvertResult result = EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                                   ConvertSink::File(dir.File("out").c_str()));
  EXPECT_EQ(result.status, ConvertStatus::Rejected);
  EXPECT_EQ(result.wav.status, WAVStatus::Not16Bit);
  EXPECT_EQ(result.wav.bitsPerSample, 8);

  // An input that cannot be opened is kept apart from one that was read and refused, and here the
  // system's error code is passed on.
  result = EncodeWAV(ConvertSource::File(dir.File("none.wav").c_str()),
                     ConvertSink::File(dir.File("out").c_str()));
  EXPECT_EQ(result.status, ConvertStatus::SourceUnreadable);
  EXPECT_EQ(result.systemError, ENOENT);
}

TEST(WAVToStream, TargetFailuresLeaveNoPartialFile) {
  test::TempDir dir;
  // 200000 bytes of sound, which make a stream of 50000 bytes.
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(test::RandomSamples(100000, 1)));
  const std::string input = dir.File("in.wav");

  // The directories on the way to the target are not created.
  ConvertResult result = EncodeWAV(ConvertSource::File(input.c_str()),
                                   ConvertSink::File(dir.File("no/such/dir/out").c_str()));
  EXPECT_EQ(result.status, ConvertStatus::TargetUncreatable);

  // A write that fails leaves nothing behind, and never removes a device.
  if (!test::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // On Linux this device opens normally but fails writes with ENOSPC, so the failure comes after
  // the target was opened. Cleaning up by deleting the target's name would be wrong for a device.
  result = EncodeWAV(ConvertSource::File(input.c_str()), ConvertSink::File("/dev/full"));
  EXPECT_EQ(result.status, ConvertStatus::TargetWriteFailed);
  EXPECT_EQ(result.systemError, ENOSPC);
  EXPECT_TRUE(test::Exists("/dev/full"));

  // With this option an existing file counts as an error, and its one byte must still be there
  // afterwards.
  ConvertOptions exclusive;
  exclusive.exclusive = true;
  test::WriteFile(dir.File("taken"), {1});
  result = EncodeWAV(ConvertSource::File(input.c_str()),
                     ConvertSink::File(dir.File("taken").c_str()), exclusive);
  EXPECT_EQ(result.status, ConvertStatus::TargetExists);
  EXPECT_EQ(test::ReadFile(dir.File("taken")), Bytes{1});
}

TEST(WAVToStream, ReplacesAnExistingTargetWhole) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({100, 200, 300, 400}));
  // Far longer than the new stream of 4 * 2 / 4 = 2 bytes, so a target that was overwritten
  // without being cut would keep 998 old bytes.
  test::WriteFile(dir.File("out"), Bytes(1000, 0x55));
  EXPECT_EQ(ConvertWAVToADPCM68(dir.File("in.wav").c_str(), dir.File("out").c_str()), 1);
  EXPECT_EQ(test::ReadFile(dir.File("out")), (Bytes{0x77, 0x77}));
}

}  // namespace
}  // namespace adpcm68
