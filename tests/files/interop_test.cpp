// SPDX-License-Identifier: MIT
// FFmpeg's adpcm_ima_ssi codec in a kvag container is the same coding as an
// ADPCM68 stream behind a 14-byte header; it must agree with us bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

bool HaveFFmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

int FFmpeg(const std::string& arguments) {
  return std::system(("ffmpeg -hide_banner -loglevel error -y " + arguments).c_str());
}

Bytes KVAG(const Bytes& stream, uint32_t rate) {
  Bytes file;
  test::AppendId(file, "KVAG");
  test::AppendU32(file, static_cast<uint32_t>(stream.size()));
  test::AppendU32(file, rate);
  test::AppendU16(file, 0);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

class FFmpegInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  test::TempDir dir_;
};

TEST_F(FFmpegInterop, ItsEncoderGivesOurBytes) {
  for (auto signal : {bench::Signal::PinkNoise, bench::Signal::Sweep, bench::Signal::Speech}) {
    SCOPED_TRACE(bench::SignalName(signal));
    // 30 s of each signal. An even count: FFmpeg 5.1's encoder aborts on an
    // odd one.
    const auto samples = bench::Generate(signal, 30 * 44100);
    ASSERT_TRUE(bench::WriteWAV(dir_.File("in.wav").c_str(), samples, 44100));
    ASSERT_EQ(ConvertWAVToADPCM68(dir_.File("in.wav").c_str(), dir_.File("ours").c_str()), 1);
    ASSERT_EQ(FFmpeg("-i " + dir_.File("in.wav") + " -c:a adpcm_ima_ssi -f kvag " +
                     dir_.File("theirs.kvag")),
              0);
    const Bytes theirs = test::ReadFile(dir_.File("theirs.kvag"));
    ASSERT_GT(theirs.size(), 14u);
    const Bytes ours = test::ReadFile(dir_.File("ours"));
    ASSERT_EQ(ours.size(), samples.size() / 2);
    // FFmpeg may pad its last frame; the common prefix must be identical.
    const Bytes theirStream(theirs.begin() + 14, theirs.end());
    ASSERT_GE(theirStream.size(), ours.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirStream.begin()));
  }
}

TEST_F(FFmpegInterop, ItsDecoderGivesOurSamples) {
  Bytes stream(300000);
  uint32_t x = 1;
  for (uint8_t& byte : stream) byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  // Half random, half the encoding of a real signal.
  const auto samples = bench::Generate(bench::Signal::Speech, 300000);
  const Bytes pcm = test::SampleBytes(samples);
  Bytes encoded;
  const Bytes wavImage = test::SimpleWAV(samples);
  ASSERT_EQ(EncodeWAV(ConvertSource::Memory(wavImage.data(), wavImage.size()),
                      ConvertSink::Memory(encoded))
                .status,
            ConvertStatus::Done);
  stream.insert(stream.end(), encoded.begin(), encoded.end());

  test::WriteFile(dir_.File("in.kvag"), KVAG(stream, 44100));
  test::WriteFile(dir_.File("in.adpcm68"), stream);
  ASSERT_EQ(FFmpeg("-i " + dir_.File("in.kvag") + " -f s16le -acodec pcm_s16le " +
                   dir_.File("theirs.raw")),
            0);
  ASSERT_EQ(ConvertADPCM68ToWAV(dir_.File("in.adpcm68").c_str(), dir_.File("ours.wav").c_str()), 1);
  const Bytes ours = test::ReadFile(dir_.File("ours.wav"));
  const Bytes theirs = test::ReadFile(dir_.File("theirs.raw"));
  EXPECT_EQ(Bytes(ours.begin() + 44, ours.end()), theirs);
}

// A searched stream is still one FFmpeg plays: its decoder gives our samples,
// and they are at least as close to the input as the greedy encoder's.
TEST_F(FFmpegInterop, ItsDecoderPlaysSearchedStreams) {
  const auto samples = bench::Generate(bench::Signal::Chords, 40000);
  const Bytes pcm = test::SampleBytes(samples);
  auto squaredError = [&](const Bytes& decoded) {
    double total = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const int16_t d = static_cast<int16_t>(decoded[2 * i] | decoded[2 * i + 1] << 8);
      total += (double(samples[i]) - d) * (double(samples[i]) - d);
    }
    return total;
  };
  double greedy = 0;
  for (int quality = 0; quality <= MaxQuality; ++quality) {
    SCOPED_TRACE(quality);
    Bytes stream(samples.size() / 2);
    ADPCMSearchEncode(pcm.data(), static_cast<int32_t>(samples.size()), stream.data(), quality);
    test::WriteFile(dir_.File("in.kvag"), KVAG(stream, 44100));
    ASSERT_EQ(FFmpeg("-i " + dir_.File("in.kvag") + " -f s16le -acodec pcm_s16le " +
                     dir_.File("theirs.raw")),
              0);
    const Bytes theirs = test::ReadFile(dir_.File("theirs.raw"));
    ASSERT_EQ(theirs.size(), pcm.size());
    Bytes ours(pcm.size());
    ADPCMState state{0, 0};
    ADPCMDecode(&state, stream.data(), static_cast<int32_t>(samples.size()), ours.data());
    EXPECT_EQ(theirs, ours);
    const double error = squaredError(theirs);
    if (quality == 0) greedy = error;
    EXPECT_LE(error, greedy);
    if (quality == MaxQuality) {
      EXPECT_LT(error, greedy * 0.8);
    }
  }
}

}  // namespace
}  // namespace adpcm68
