// SPDX-License-Identifier: MIT
// Stream to WAV conversion: the canonical header, two samples a byte, round
// trips at any rate, and no partial target when a read or write fails.
#include <gtest/gtest.h>

#include <thread>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// One stream and the samples it must decode to from a zero state, two for each stream byte.
struct WAVCase {
  const char* name;
  Bytes stream;
  std::vector<int16_t> samples;
};

void PrintTo(const WAVCase& c, std::ostream* os) { *os << c.name; }

// The plain TESTs below share this name but not this fixture. The parameterised suite is
// registered with the prefix Worked, so the two do not clash.
class StreamToWAV : public ::testing::TestWithParam<WAVCase> {};

TEST_P(StreamToWAV, WritesTheHeaderAndTwoSamplesAByte) {
  const WAVCase& c = GetParam();
  test::TempDir dir;
  test::WriteFile(dir.File("in"), c.stream);
  EXPECT_EQ(ConvertADPCM68ToWAV(dir.File("in").c_str(), dir.File("out.wav").c_str()), 1);
  const Bytes wav = test::ReadFile(dir.File("out.wav"));
  // Each stream byte becomes two 16-bit samples, so Ramp's 4 bytes make a 60-byte file. The size
  // is asserted first because the checks below read at fixed offsets.
  ASSERT_EQ(wav.size(), 44 + 4 * c.stream.size());
  uint8_t header[44];
  FillWAVHeader(header, static_cast<uint32_t>(4 * c.stream.size()));
  EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44), Bytes(header, header + 44));
  // The RIFF size leaves out the first 8 bytes of the file: 52 for Ramp. It is checked apart from
  // FillWAVHeader, which the conversion might share.
  EXPECT_EQ(test::U32At(wav, 4), 36 + 4 * c.stream.size());
  EXPECT_EQ(test::SamplesAt(wav, 44), c.samples);
}

// The high nibble decodes first: 0x77 adds 11, then 30 at the larger step, giving 11 and 41. Ramp
// is the stream the encoder test expects for 100 to 800, and its last sample, 776, is the end
// predictor there.
INSTANTIATE_TEST_SUITE_P(Worked, StreamToWAV,
                         ::testing::Values(WAVCase{"Empty", {}, {}},
                                           WAVCase{"Zero", {0x00}, {0, 0}},
                                           WAVCase{"Sevens", {0x77}, {11, 41}},
                                           WAVCase{"Ramp",
                                                   {0x77, 0x77, 0x61, 0x11},
                                                   {11, 41, 104, 240, 494, 597, 691, 776}}),
                         [](const auto& info) { return info.param.name; });

TEST(StreamToWAV, UnreadableSourceCreatesNoTarget) {
  test::TempDir dir;
  EXPECT_EQ(ConvertADPCM68ToWAV(dir.File("missing").c_str(), dir.File("out.wav").c_str()), 0);
  EXPECT_FALSE(test::Exists(dir.File("out.wav")));
  // The directory itself as source: it exists, unlike the first path, but cannot be read as a
  // file.
  EXPECT_EQ(ConvertADPCM68ToWAV(dir.path().string().c_str(), dir.File("out.wav").c_str()), 0);
  EXPECT_FALSE(test::Exists(dir.File("out.wav")));
}

TEST(StreamToWAV, RefusesAStreamTooLongForTheHeaderWithoutReadingIt) {
  test::TempDir dir;
  Bytes wav;
  const uint8_t byte = 0;
  // Only one byte stands behind the claimed length, so the size must be refused before the source
  // is read.
  EXPECT_EQ(
      DecodeADPCM68(ConvertSource::Memory(&byte, MaxStreamBytes + 1), ConvertSink::Memory(wav))
          .status,
      ConvertStatus::TooLarge);
  EXPECT_EQ(wav.size(), 0u);

  // A sparse file one byte over the limit: 4 x L + 44 would pass 2^32.
  test::WriteFile(dir.File("huge"), {});
  std::filesystem::resize_file(dir.File("huge"), MaxStreamBytes + 1);
  const ConvertResult result = DecodeADPCM68(ConvertSource::File(dir.File("huge").c_str()),
                                             ConvertSink::File(dir.File("out.wav").c_str()));
  EXPECT_EQ(result.status, ConvertStatus::TooLarge);
  EXPECT_FALSE(test::Exists(dir.File("out.wav")));
}

TEST(StreamToWAV, WriteFailuresLeaveNoPartialFile) {
  test::TempDir dir;
  // Decodes to 400044 bytes, header included.
  test::WriteFile(dir.File("in"), Bytes(100000, 0x17));
  ConvertResult result = DecodeADPCM68(ConvertSource::File(dir.File("in").c_str()),
                                       ConvertSink::File(dir.File("none/out.wav").c_str()));
  EXPECT_EQ(result.status, ConvertStatus::TargetUncreatable);
  if (!test::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  result =
      DecodeADPCM68(ConvertSource::File(dir.File("in").c_str()), ConvertSink::File("/dev/full"));
  EXPECT_EQ(result.status, ConvertStatus::TargetWriteFailed);
  // The target here is a device, not a partial file, so cleaning up after the failed write must
  // not remove it.
  EXPECT_TRUE(test::Exists("/dev/full"));
  // The earlier write failure must not colour a later result.
  result = DecodeADPCM68(ConvertSource::File(dir.File("in").c_str()),
                         ConvertSink::File(dir.File("none/out.wav").c_str()));
  EXPECT_EQ(result.status, ConvertStatus::TargetUncreatable);
}

// Round trips through both conversions: an even count comes back whole, an
// odd one a sample short, and any source rate comes back labelled 44100.
TEST(RoundTrip, EvenOddAndOtherRates) {
  test::TempDir dir;
  for (const auto& [count, rate] :
       {std::pair<size_t, uint32_t>{10000, 44100}, {10001, 44100}, {8000, 8000}}) {
    // Seeding with the count keeps each case repeatable and the 10000 and 10001 sample inputs
    // different.
    const auto samples = test::RandomSamples(count, static_cast<uint32_t>(count));
    test::WriteFile(dir.File("in.wav"), test::SimpleWAV(samples, {1, 1, rate, 16}));
    ASSERT_EQ(ConvertWAVToADPCM68(dir.File("in.wav").c_str(), dir.File("s").c_str()), 1);
    ASSERT_EQ(ConvertADPCM68ToWAV(dir.File("s").c_str(), dir.File("out.wav").c_str()), 1);
    const Bytes wav = test::ReadFile(dir.File("out.wav"));
    const WAVLayout layout = ParseWAV(wav.data(), wav.size());
    ASSERT_EQ(layout.status, WAVStatus::Accepted);
    EXPECT_EQ(layout.sampleRate, 44100u);
    // Clearing the low bit rounds down to whole stream bytes: 10001 samples come back as 10000.
    EXPECT_EQ(layout.dataSize / 2, count & ~size_t{1});

    // The decoded samples are the encoder's own reconstruction.
    const Bytes stream = test::ReadFile(dir.File("s"));
    std::vector<int16_t> expected(stream.size() * 2);
    ADPCMState state{0, 0};
    ADPCMDecode(&state, stream.data(), static_cast<int32_t>(expected.size()),
                reinterpret_cast<uint8_t*>(expected.data()));
    EXPECT_EQ(test::SamplesAt(wav, 44), expected);
  }
}

// A stream of tens of MiB is decoded and written a part at a time; the
// parts meet without a seam.
TEST(StreamToWAV, LongStreamsDecodeAsTheSerialDecoderDoes) {
  test::TempDir dir;
  // 16789561 bytes, an uneven length, so the stream does not end on a round part size.
  Bytes stream((size_t{16} << 20) + 12345);
  // The product is taken before the shift, and the cast keeps its low 8 bits: index 0 gives 0x00,
  // index 1 gives 0xBB. The pattern is the same on every run.
  for (size_t i = 0; i < stream.size(); ++i)
    stream[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  test::WriteFile(dir.File("in"), stream);
  ASSERT_EQ(ConvertADPCM68ToWAV(dir.File("in").c_str(), dir.File("out.wav").c_str()), 1);
  Bytes expected(WAVHeaderSize + stream.size() * 4);
  FillWAVHeader(expected.data(), static_cast<uint32_t>(stream.size() * 4));
  // One call from a zero state is the reference. A part started with the wrong predictor or index
  // would show up as different samples.
  ADPCMState state{0, 0};
  ADPCMDecode(&state, stream.data(), static_cast<int32_t>(stream.size() * 2),
              expected.data() + WAVHeaderSize);
  // Compared inside EXPECT_TRUE so that a mismatch does not make GoogleTest print tens of MiB.
  EXPECT_TRUE(test::ReadFile(dir.File("out.wav")) == expected);
}

// Eight threads read one source and write separate targets, so a difference from the reference,
// made before they start, would come from state shared between conversions.
TEST(StreamToWAV, ConcurrentDecodesAgree) {
  test::TempDir dir;
  Bytes stream(200000);
  for (size_t i = 0; i < stream.size(); ++i)
    stream[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  test::WriteFile(dir.File("in"), stream);
  ASSERT_EQ(ConvertADPCM68ToWAV(dir.File("in").c_str(), dir.File("reference.wav").c_str()), 1);
  const Bytes reference = test::ReadFile(dir.File("reference.wav"));

  constexpr int Threads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is copied because the loop changes it. dir can be held by reference since the threads are
    // joined before it goes out of scope.
    threads.emplace_back([&dir, t] {
      const std::string out = dir.File("out" + std::to_string(t) + ".wav");
      // The second and third rounds write over the target the thread has already made.
      for (int round = 0; round < 3; ++round)
        ConvertADPCM68ToWAV(dir.File("in").c_str(), out.c_str());
    });
  }
  // The outputs are compared only after every writer has ended; the return values are not looked
  // at, so the comparison also has to catch a failed conversion.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < Threads; ++t)
    EXPECT_EQ(test::ReadFile(dir.File("out" + std::to_string(t) + ".wav")), reference);
}

}  // namespace
}  // namespace adpcm68
