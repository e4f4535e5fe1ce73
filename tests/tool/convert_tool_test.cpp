// SPDX-License-Identifier: MIT
// encode --convert through the tool: every integer and float PCM layout in,
// a 44100 Hz mono stream out with the tone where it was and its level kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>

#include "codec/codec.h"
#include "files/files.h"
#include "files/samples/pcm_to_mono16.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::RunTool;

constexpr double Pi = 3.14159265358979323846;

struct Layout {
  uint16_t tag;        // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t subformat;  // for extensible
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;       // container bits
  uint16_t validBits;  // for extensible
};

void AppendSample(Bytes& out, double value, const Layout& layout) {
  const bool isFloat = layout.tag == 3 || (layout.tag == 0xFFFE && layout.subformat == 3);
  if (isFloat && layout.bits == 32) {
    const float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, 4);
    test::AppendU32(out, bits);
    return;
  }
  if (isFloat) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    test::AppendU32(out, static_cast<uint32_t>(bits));
    test::AppendU32(out, static_cast<uint32_t>(bits >> 32));
    return;
  }
  if (layout.bits == 8) {
    out.push_back(static_cast<uint8_t>(std::lround(128 + 127 * value)));
    return;
  }
  // Left-justified in the container, as WAV stores integer samples.
  const unsigned valid = layout.tag == 0xFFFE ? layout.validBits : layout.bits;
  const double full = std::ldexp(1.0, static_cast<int>(valid) - 1) - 1;
  const auto sample = static_cast<int64_t>(std::lround(full * value));
  const uint32_t bits = static_cast<uint32_t>(sample) << (layout.bits - valid);
  for (unsigned b = 0; b < layout.bits; b += 8) out.push_back(static_cast<uint8_t>(bits >> b));
}

// A sine of `frequency` for `seconds`, channel c at amplitude levels[c].
Bytes ToneWAV(const Layout& layout, double frequency, const std::vector<double>& levels,
              double seconds) {
  Bytes format = test::FormatBody({layout.tag, layout.channels, layout.rate, layout.bits});
  if (layout.tag == 0xFFFE) {
    test::AppendU16(format, 22);
    test::AppendU16(format, layout.validBits);
    test::AppendU32(format, 0);
    test::AppendU16(format, layout.subformat);
    const Bytes tail{0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    format.insert(format.end(), tail.begin(), tail.end());
  }
  Bytes data;
  const auto frames = static_cast<size_t>(seconds * layout.rate);
  for (size_t i = 0; i < frames; ++i) {
    const double phase = std::sin(2 * Pi * frequency * static_cast<double>(i) / layout.rate);
    for (uint16_t c = 0; c < layout.channels; ++c) AppendSample(data, levels[c] * phase, layout);
  }
  return test::BuildWAV({{"fmt ", format}, {"data", data}});
}

// The amplitude (full scale 1) of the component at `frequency` in
// 44100 Hz samples, over a whole number of its periods.
double Amplitude(const std::vector<int16_t>& samples, double frequency) {
  double re = 0, im = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double angle = 2 * Pi * frequency * static_cast<double>(i) / OutputSampleRate;
    re += samples[i] * std::cos(angle);
    im += samples[i] * std::sin(angle);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(samples.size()) / 32768;
}

std::vector<int16_t> DecodedStream(const std::string& path) {
  const Bytes stream = test::ReadFile(path);
  Bytes wav;
  EXPECT_EQ(
      DecodeADPCM68(ConvertSource::Memory(stream.data(), stream.size()), ConvertSink::Memory(wav))
          .status,
      ConvertStatus::Done);
  return test::SamplesAt(wav, WAVHeaderSize);
}

// The tone stands at `frequency` (not where an unconverted rate would put
// it) with amplitude `level` within 0.5 dB, over the middle of the stream.
void ExpectTone(const std::vector<int16_t>& decoded, double frequency, double level) {
  ASSERT_GT(decoded.size(), 20000u);
  const std::vector<int16_t> middle(decoded.begin() + 4410, decoded.begin() + 4410 + 13230);
  const double at = Amplitude(middle, frequency);
  EXPECT_NEAR(20 * std::log10(at / level), 0, 0.5) << "amplitude " << at << " for " << level;
  for (double off : {-20.0, -10.0, 10.0, 20.0})
    EXPECT_LT(Amplitude(middle, frequency + off), at / 30) << frequency + off;
}

TEST(Convert, AStereo48kHzSineKeepsItsToneAndTheMeanOfItsChannelsLevels) {
  test::TempDir dir;
  const Layout layout{1, 0, 2, 48000, 24, 0};
  test::WriteFile(dir.File("sine.wav"), ToneWAV(layout, 1000, {0.6, 0.3}, 1.0));
  const test::ToolRun run = RunTool("encode --convert sine.wav", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "adpcm68: sine.wav: 48000 Hz stereo 24-bit \u2192 44100 Hz mono 16-bit\n");
  const std::vector<int16_t> decoded = DecodedStream(dir.File("sine.adpcm68"));
  EXPECT_NEAR(static_cast<double>(decoded.size()), 44100, 2);
  ExpectTone(decoded, 1000, (0.6 + 0.3) / 2);
  // Unconverted, the same samples would play the tone at 1088 Hz.
  EXPECT_LT(Amplitude(decoded, 1000.0 * 48000 / 44100), 0.01);
}

// A float file of `channels` interleaved samples at `rate`.
Bytes FloatWAV(uint32_t rate, uint16_t channels, const std::vector<float>& samples) {
  Bytes data;
  for (const float sample : samples) {
    uint32_t bits;
    std::memcpy(&bits, &sample, 4);
    test::AppendU32(data, bits);
  }
  return test::BuildWAV({{"fmt ", test::FormatBody({3, channels, rate, 32})}, {"data", data}});
}

// Infinities, NaN and values past full scale are clipped before the
// resampler (NaN to 0), as the quantizer clips at 44100 Hz: nothing rings
// into silence around them, a clipped stretch stays at full scale, and
// +Inf and -Inf in one frame mix to 0.
TEST(Convert, NonFiniteAndOutOfRangeFloatsAreClippedBeforeResampling) {
  constexpr float Inf = std::numeric_limits<float>::infinity();
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    std::vector<float> samples;
    // Output ranges [begin, end) and the bounds every sample there keeps.
    std::vector<std::tuple<size_t, size_t, int, int>> expected;
  };
  std::vector<Case> cases;
  {
    std::vector<float> level(4800, 0.25f);
    level[2400] = Inf;
    cases.push_back({"one +Inf at 48 kHz", 48000, 1, level, {{40, 4370, 4000, 32767}}});
  }
  {
    std::vector<float> mixed(4800, 0.25f);
    std::fill(mixed.begin(), mixed.begin() + 800, 5.0f);
    mixed[1000] = Inf;
    mixed[2000] = -Inf;
    mixed[3000] = NaN;
    // 800 samples at 48 kHz are 735 at 44.1 kHz; -Inf lands near 1837, the
    // NaN (a 0) near 2756.
    cases.push_back({"+5.0, +Inf, -Inf and NaN at 48 kHz",
                     48000,
                     1,
                     mixed,
                     {{40, 700, 32600, 32767},
                      {780, 1800, 4000, 32767},
                      {1880, 2740, 4000, 32767},
                      {2770, 4370, 4000, 32767}}});
  }
  for (const uint32_t rate : {48000u, 44100u}) {
    std::vector<float> stereo;
    for (int i = 0; i < 4410; ++i) {
      stereo.push_back(i == 2000 ? Inf : 0.5f);
      stereo.push_back(i == 2000 ? -Inf : 0.0f);
    }
    // At 44.1 kHz the frame itself is 0 and the rest 0.25 (8192), dithered.
    if (rate == 44100)
      cases.push_back({"+Inf and -Inf in one frame at 44.1 kHz",
                       rate,
                       2,
                       stereo,
                       {{0, 2000, 8190, 8194}, {2000, 2001, -2, 2}, {2001, 4410, 8190, 8194}}});
    else
      cases.push_back(
          {"+Inf and -Inf in one frame at 48 kHz", rate, 2, stereo, {{40, 4000, 1000, 12000}}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rate != OutputSampleRate && !Resampler::Available())
      GTEST_SKIP() << "built without a resampler";
    const Bytes wav = FloatWAV(c.rate, c.channels, c.samples);
    Bytes canonical;
    WAVLayout layout;
    ASSERT_EQ(ConvertToMono16(wav.data(), wav.size(), canonical, layout).status,
              ConvertStatus::Done);
    const std::vector<int16_t> out = test::SamplesAt(canonical, WAVHeaderSize);
    for (const auto& [begin, end, low, high] : c.expected) {
      ASSERT_LE(end, out.size());
      for (size_t i = begin; i < end; ++i) {
        ASSERT_GE(out[i], low) << "sample " << i;
        ASSERT_LE(out[i], high) << "sample " << i;
      }
    }
  }
}

// FNV-1a over the samples, to pin many of them at once.
uint64_t Fingerprint(const std::vector<int16_t>& samples) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const int16_t sample : samples) {
    for (const int shift : {0, 8}) {
      hash ^= static_cast<uint8_t>(static_cast<uint16_t>(sample) >> shift);
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

std::vector<int16_t> ConvertedSamples(const Bytes& wav) {
  Bytes canonical;
  WAVLayout layout;
  EXPECT_EQ(ConvertToMono16(wav.data(), wav.size(), canonical, layout).status, ConvertStatus::Done);
  return canonical.size() >= WAVHeaderSize ? test::SamplesAt(canonical, WAVHeaderSize)
                                           : std::vector<int16_t>{};
}

// The dither's seed is fixed, so a file converts to the same samples every
// time: these, from a 24-bit file at 44.1 kHz (no resampler on the way)
// whose first half lies within a 16-bit step of silence, where the dither
// alone decides, and whose second half is a loud sine. Dither doubled,
// halved or left out, or its generator changed, gives other samples.
TEST(Convert, TheDitherGivesTheSameSamplesEveryTime) {
  Bytes data;
  constexpr int Frames = 20000;
  for (int i = 0; i < Frames; ++i) {
    const int32_t value = i < Frames / 2
                              ? (i % 777) - 388
                              : static_cast<int32_t>(std::lround(6000000 * std::sin(i * 0.01)));
    const auto bits = static_cast<uint32_t>(value);
    for (const int shift : {0, 8, 16}) data.push_back(static_cast<uint8_t>(bits >> shift));
  }
  const Bytes wav = test::BuildWAV({{"fmt ", test::FormatBody({1, 1, 44100, 24})}, {"data", data}});
  const std::vector<int16_t> samples = ConvertedSamples(wav);
  ASSERT_EQ(samples.size(), static_cast<size_t>(Frames));
  EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 12),
            (std::vector<int16_t>{-2, -1, -2, -1, -2, -2, -2, -2, -1, -1, -2, -1}));
  EXPECT_EQ(Fingerprint(samples), 11023164461286304368u);
  EXPECT_EQ(ConvertedSamples(wav), samples);
}

// A float NaN counts as 0 and an infinity as the largest float, sample by
// sample: at 44.1 kHz, where nothing is resampled, a file with them gives
// exactly the samples of the same file with those values in their place,
// dither included, and a NaN alone is silence within the dither's step.
TEST(Convert, NaNIsZeroAndAnInfinityTheLargestFloatInTheirOwnSamples) {
  constexpr float Inf = std::numeric_limits<float>::infinity();
  const float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float Largest = std::numeric_limits<float>::max();
  const std::vector<size_t> marked = {0, 1, 700, 701, 702, 2999};
  struct Case {
    const char* name;
    uint16_t channels;
    float value;    // put at the marked frames' first channel
    float standIn;  // what it counts as
    int low, high;  // bounds of a marked frame's sample
  };
  const Case cases[] = {
      {"NaN, mono", 1, NaN, 0.0f, -1, 1},
      {"NaN beside 0.5", 2, NaN, 0.0f, 8191, 8193},
      {"+Inf beside 0.5", 2, Inf, Largest, 32767, 32767},
      {"-Inf beside 0.5", 2, -Inf, -Largest, -32768, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> with, without;
    for (size_t i = 0; i < 3000; ++i) {
      const bool mark = std::find(marked.begin(), marked.end(), i) != marked.end();
      const float level = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
      with.push_back(mark ? c.value : level);
      without.push_back(mark ? c.standIn : level);
      if (c.channels == 2) {
        with.push_back(0.5f);
        without.push_back(0.5f);
      }
    }
    const std::vector<int16_t> out = ConvertedSamples(FloatWAV(44100, c.channels, with));
    ASSERT_EQ(out.size(), 3000u);
    EXPECT_EQ(out, ConvertedSamples(FloatWAV(44100, c.channels, without)));
    for (const size_t i : marked) {
      EXPECT_GE(out[i], c.low) << "sample " << i;
      EXPECT_LE(out[i], c.high) << "sample " << i;
    }
  }
}

// What a conversion did to a file is told unless -q asks for errors only;
// --no-progress drops no more than the bar.
TEST(Convert, QuietTellsErrorsOnly) {
  test::TempDir dir;
  const Layout layout{1, 0, 2, 48000, 16, 0};
  test::WriteFile(dir.File("stereo.wav"), ToneWAV(layout, 440, {0.5, 0.5}, 0.1));
  test::ToolRun run = RunTool("encode --no-progress --convert stereo.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output,
            "adpcm68: stereo.wav: 48000 Hz stereo 16-bit \u2192 44100 Hz mono 16-bit\n");
  for (const std::string quiet : {"-q", "--quiet"}) {
    SCOPED_TRACE(quiet);
    run = RunTool("encode -f " + quiet + " --convert stereo.wav", dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
    run = RunTool("encode " + quiet + " --convert stereo.wav", dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "adpcm68: stereo.adpcm68: exists (use -f to overwrite)\n");
  }
}

struct LayoutCase {
  const char* name;
  Layout layout;
  const char* did;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ConvertLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ConvertLayout, GivesThe44100HzMonoTone) {
  const LayoutCase& c = GetParam();
  test::TempDir dir;
  const std::vector<double> levels(c.layout.channels, 0.5);
  test::WriteFile(dir.File("in.wav"), ToneWAV(c.layout, 440, levels, 0.5));
  const test::ToolRun run = RunTool("encode --convert in.wav -o out.adpcm68", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, std::string("adpcm68: in.wav: ") + c.did + "\n");
  const std::vector<int16_t> decoded = DecodedStream(dir.File("out.adpcm68"));
  EXPECT_NEAR(static_cast<double>(decoded.size()), 22050, 2);
  ExpectTone(decoded, 440, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, ConvertLayout,
    ::testing::Values(LayoutCase{"Unsigned8Bit",
                                 {1, 0, 1, 44100, 8, 0},
                                 "44100 Hz mono 8-bit \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"Stereo16BitAtTheStreamRate",
                                 {1, 0, 2, 44100, 16, 0},
                                 "44100 Hz stereo 16-bit \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"Mono16Bit8kHz",
                                 {1, 0, 1, 8000, 16, 0},
                                 "8000 Hz mono 16-bit \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"Mono24Bit96kHz",
                                 {1, 0, 1, 96000, 24, 0},
                                 "96000 Hz mono 24-bit \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"ThreeChannels32Bit",
                                 {1, 0, 3, 22050, 32, 0},
                                 "22050 Hz 3-channel 32-bit \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"Float32",
                                 {3, 0, 2, 48000, 32, 0},
                                 "48000 Hz stereo 32-bit float \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"Float64",
                                 {3, 0, 1, 11025, 64, 0},
                                 "11025 Hz mono 64-bit float \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"ExtensiblePCM24In32",
                                 {0xFFFE, 1, 2, 48000, 32, 24},
                                 "48000 Hz stereo 24-bit \u2192 44100 Hz mono 16-bit"},
                      LayoutCase{"ExtensibleFloat",
                                 {0xFFFE, 3, 6, 32000, 32, 32},
                                 "32000 Hz 6-channel 32-bit float \u2192 44100 Hz mono 16-bit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, LeavesA44100HzMono16BitFileExactlyAsPlainEncodeDoes) {
  test::TempDir dir;
  for (size_t count : {size_t{0}, size_t{1}, size_t{9}, size_t{30001}}) {
    const std::string name = "take" + std::to_string(count);
    test::WriteFile(dir.File(name + ".wav"),
                    test::SimpleWAV(test::RandomSamples(count, static_cast<uint32_t>(count))));
    test::ToolRun run = RunTool("encode " + name + ".wav -o plain.adpcm68 -f", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    run = RunTool("encode --convert " + name + ".wav -o converted.adpcm68 -f", dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "") << count;
    EXPECT_EQ(test::ReadFile(dir.File("plain.adpcm68")),
              test::ReadFile(dir.File("converted.adpcm68")))
        << count;
  }
}

TEST(Convert, WithoutTheOptionNothingChangesAndTheRefusalPointsToIt) {
  test::TempDir dir;
  test::WriteFile(dir.File("stereo.wav"), ToneWAV({1, 0, 2, 48000, 24, 0}, 440, {0.5, 0.5}, 0.01));
  test::WriteFile(dir.File("phone.wav"), ToneWAV({1, 0, 1, 8000, 16, 0}, 440, {0.5}, 0.01));
  Bytes ima = test::FormatBody({0x11, 1, 8000, 4});
  ima.insert(ima.end(), {2, 0, 0xF9, 0x03});
  test::WriteFile(dir.File("ima.wav"), test::BuildWAV({{"fmt ", ima}, {"data", Bytes(256, 0)}}));
  test::WriteFile(dir.File("text.wav"), Bytes(40, 'x'));

  test::ToolRun run = RunTool("encode stereo.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "adpcm68: stereo.wav: 2 channels; only mono is supported (encode --convert takes "
            "it)\n");
  EXPECT_FALSE(test::Exists(dir.File("stereo.adpcm68")));
  // A mono 16-bit file at another rate is encoded as it is, as before, with
  // a warning that points to the option.
  run = RunTool("encode phone.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find(
                "adpcm68: phone.wav: 8000 Hz: the stream will play at 44100 Hz; encode --convert"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("phone.adpcm68")).size(), 80u / 2);

  // IMA ADPCM is the sound-file reader's to decode, where the build has it;
  // this one's blocks are no IMA ADPCM at all.
  const bool decoded = SoundFileReader::Available();
  run = RunTool("encode ima.wav", dir.path());
  EXPECT_EQ(run.output, "adpcm68: ima.wav: format tag 0x11 (IMA ADPCM); only PCM (1) is supported" +
                            std::string(decoded ? " (encode --convert takes it)" : "") + "\n");
  run = RunTool("encode -j 1 --convert ima.wav text.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            (decoded ? "adpcm68: ima.wav: a WAV file of IMA ADPCM that cannot be read: "
                       "Unspecified internal error.\n"
                     : "adpcm68: ima.wav: format tag 0x11 (IMA ADPCM); --convert takes integer PCM "
                       "(8 to 32 bits) and 32- or 64-bit float\n") +
                std::string("adpcm68: text.wav: not a RIFF/WAVE file\n"
                            "2 files: 0 converted, 0 skipped, 2 failed\n"));
  EXPECT_FALSE(test::Exists(dir.File("ima.adpcm68")));
  EXPECT_EQ(RunTool("decode --convert x.adpcm68", dir.path()).exitCode, 1);
}

// compare --convert takes the reference encode --convert took, made into
// the samples encode coded: its SNR against the decoded stream is the one
// of those samples. Without the option such a reference is refused, with a
// pointer to it.
TEST(Convert, CompareTakesAReferenceOfAnyLayoutAsEncodeTookIt) {
  struct Case {
    const char* name;
    Layout layout;
    const char* refusal;  // without --convert; null: taken as it is
  };
  const Case cases[] = {
      {"Stereo48kHz24Bit",
       {1, 0, 2, 48000, 24, 0},
       "2 channels; only mono is supported (compare --convert takes it)"},
      {"Float22050Hz",
       {3, 0, 1, 22050, 32, 0},
       "format tag 3 (IEEE float); only PCM (1) is supported (compare --convert takes it)"},
      {"EightBit",
       {1, 0, 1, 44100, 8, 0},
       "8 bits per sample; only 16-bit is supported (compare --convert takes it)"},
      {"Mono16Bit", {1, 0, 1, 44100, 16, 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Bytes reference =
        ToneWAV(c.layout, 1000, std::vector<double>(c.layout.channels, 0.5), 0.3);
    test::WriteFile(dir.File("ref.wav"), reference);
    ASSERT_EQ(RunTool("encode -q --convert ref.wav", dir.path()).exitCode, 0);
    ASSERT_EQ(RunTool("decode ref.adpcm68 -o back.wav", dir.path()).exitCode, 0);

    std::vector<uint8_t> canonical;
    WAVLayout layout;
    const PCMConversion pcm =
        ConvertToMono16(reference.data(), reference.size(), canonical, layout);
    ASSERT_EQ(pcm.status, ConvertStatus::Done);
    const std::vector<int16_t> converted = test::SamplesAt(canonical, WAVHeaderSize);
    const std::vector<int16_t> decoded = DecodedStream(dir.File("ref.adpcm68"));
    ASSERT_EQ(decoded.size(), converted.size() & ~size_t{1});
    double signal = 0, noise = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      signal += double(converted[i]) * converted[i];
      noise += (double(decoded[i]) - converted[i]) * (double(decoded[i]) - converted[i]);
    }
    char snr[64];
    std::snprintf(snr, sizeof snr, "SNR            %.2f dB\n", 10 * std::log10(signal / noise));

    test::ToolRun run = RunTool("compare --convert ref.wav back.wav", dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(snr), std::string::npos) << snr << " in " << run.output;
    EXPECT_EQ(run.output.find("converted      ref.wav: " + pcm.did + "\n") != std::string::npos,
              !pcm.did.empty())
        << run.output;
    run = RunTool("compare ref.wav back.wav", dir.path());
    if (c.refusal) {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.output, std::string("adpcm68: ref.wav: ") + c.refusal + "\n");
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_NE(run.output.find(snr), std::string::npos) << run.output;
    }
  }
}

// Cut-off and odd-shaped files are converted or refused, never read past
// their end (the sanitizer builds check the reading).
TEST(Convert, HostileShapesAreConvertedOrRefused) {
  test::TempDir dir;
  const Bytes whole = ToneWAV({1, 0, 2, 48000, 24, 0}, 440, {0.5, 0.5}, 0.002);
  std::vector<Bytes> files;
  for (size_t cut : {size_t{11}, size_t{30}, size_t{43}, size_t{44}, size_t{47}, whole.size() - 1})
    files.emplace_back(whole.begin(), whole.begin() + static_cast<long>(cut));
  for (const test::FormatFields& fields : std::vector<test::FormatFields>{{1, 0, 48000, 24},
                                                                          {1, 2, 0, 24},
                                                                          {1, 2, 48000, 0},
                                                                          {1, 65535, 48000, 32},
                                                                          {1, 1, 1, 16},
                                                                          {1, 1, 0xFFFFFFFFu, 16},
                                                                          {3, 1, 48000, 16},
                                                                          {1, 1, 48000, 40}})
    files.push_back(test::BuildWAV({{"fmt ", test::FormatBody(fields)}, {"data", Bytes(301, 7)}}));
  for (size_t i = 0; i < files.size(); ++i) {
    test::WriteFile(dir.File("in.wav"), files[i]);
    const test::ToolRun run = RunTool("encode -f --convert in.wav -o out.adpcm68", dir.path());
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 2) << i << ": " << run.output;
    EXPECT_EQ(run.output.rfind("adpcm68: in.wav: ", 0), 0u) << i << ": " << run.output;
  }
}

TEST(Convert, InfoPointsAFileAtAnotherRateToIt) {
  test::TempDir dir;
  test::WriteFile(dir.File("phone.wav"), test::SimpleWAV({1, 2, 3, 4}, {1, 1, 8000, 16}));
  test::WriteFile(dir.File("cd.wav"), test::SimpleWAV({1, 2, 3, 4}));
  const test::ToolRun run = RunTool("info phone.wav cd.wav", dir.path());
  EXPECT_EQ(run.output,
            "phone.wav: WAV file, 52 bytes\n"
            "  chunk 'fmt ' at 12: 16 bytes\n"
            "  chunk 'data' at 36: 8 bytes\n"
            "  format: tag 1 (PCM), 1 channel, 8000 Hz, 16 bits\n"
            "  duration: 0.5 ms (4 samples)\n"
            "  encode: accepted: 2 bytes of ADPCM68\n"
            "  the stream plays at 44100 Hz, not 8000 Hz: encode --convert resamples it\n"
            "cd.wav: WAV file, 52 bytes\n"
            "  chunk 'fmt ' at 12: 16 bytes\n"
            "  chunk 'data' at 36: 8 bytes\n"
            "  format: tag 1 (PCM), 1 channel, 44100 Hz, 16 bits\n"
            "  duration: 0.0907 ms (4 samples)\n"
            "  encode: accepted: 2 bytes of ADPCM68\n");
}

TEST(Convert, ReadsStandardInputAndAPaddedFile) {
  test::TempDir dir;
  Bytes file = ToneWAV({1, 0, 1, 22050, 8, 0}, 440, {0.5}, 0.25);
  // An odd-sized chunk with its pad byte ahead of the rest.
  Bytes padded(file.begin(), file.begin() + 12);
  test::AppendId(padded, "LIST");
  test::AppendU32(padded, 3);
  padded.insert(padded.end(), {'a', 'b', 'c', 0});
  padded.insert(padded.end(), file.begin() + 12, file.end());
  test::SetU32At(padded, 4, static_cast<uint32_t>(padded.size() - 8));
  test::WriteFile(dir.File("in.wav"), padded);
  const test::ToolRun run =
      RunTool("encode --convert - -o -", dir.path(), "< in.wav 2>&1 > out.adpcm68");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, "adpcm68: -: 22050 Hz mono 8-bit \u2192 44100 Hz mono 16-bit\n");
  EXPECT_NEAR(static_cast<double>(test::ReadFile(dir.File("out.adpcm68")).size()), 11025 / 2.0, 2);
}

// ---------------------------------------------------------------- buffers

// A tone file's data (its last chunk) with part of a frame more, and a
// chunk after it.
Bytes WithPartFrameAndChunkAfter(Bytes wav) {
  size_t data = 12;
  while (std::memcmp(wav.data() + data, "data", 4) != 0) data += 8 + test::U32At(wav, data + 4);
  wav.insert(wav.end(), {0x11, 0x22});
  test::SetU32At(wav, data + 4, test::U32At(wav, data + 4) + 2);
  test::AppendId(wav, "LIST");
  test::AppendU32(wav, 10);
  wav.insert(wav.end(), 10, 'x');
  test::SetU32At(wav, 4, static_cast<uint32_t>(wav.size() - 8));
  return wav;
}

struct BufferCase {
  const char* name;
  Bytes wav;
};

// The format chunk of a canonical file from ToneWAV moved to straddle the
// end of a first buffer of `buffer` bytes, 20 of its 40 bytes inside: the
// data chunk first, a JUNK chunk to put the format body there, and a chunk
// after. Only the whole file holds the extensible format's subformat.
Bytes FormatAcrossBufferEnd(const Bytes& wav, size_t buffer) {
  const Bytes format(wav.begin() + 20, wav.begin() + 60);
  const Bytes data(wav.begin() + 68, wav.end());
  const size_t formatBody = buffer - 20;
  const size_t junk = formatBody - (12 + 8 + data.size() + 8 + 8);
  return test::BuildWAV(
      {{"data", data}, {"JUNK", Bytes(junk, 0)}, {"fmt ", format}, {"LIST", Bytes(30, 1)}});
}

std::vector<BufferCase> BufferCases() {
  auto tone = [](const Layout& layout, double seconds) {
    std::vector<double> levels;
    for (uint16_t c = 0; c < layout.channels; ++c) levels.push_back(0.8 / (c + 1));
    return ToneWAV(layout, 997, levels, seconds);
  };
  return {
      {"48 kHz stereo 24-bit", tone({1, 0, 2, 48000, 24, 0}, 0.3)},
      {"22050 Hz mono float, an odd frame count", tone({3, 0, 1, 22050, 32, 0}, 0.3)},
      {"44100 Hz stereo 16-bit", tone({1, 0, 2, 44100, 16, 0}, 0.2)},
      {"44100 Hz mono 8-bit, an odd frame count", tone({1, 0, 1, 44100, 8, 0}, 0.25)},
      {"44100 Hz mono 16-bit, an odd sample count", tone({1, 0, 1, 44100, 16, 0}, 0.25)},
      {"8000 Hz 3-channel 32-bit", tone({1, 0, 3, 8000, 32, 0}, 1.1)},
      {"32000 Hz 6-channel extensible float", tone({0xFFFE, 3, 6, 32000, 32, 32}, 0.2)},
      {"part of a frame and a chunk after the data",
       WithPartFrameAndChunkAfter(tone({1, 0, 2, 48000, 24, 0}, 0.2))},
      {"an extensible format chunk across the end of a 24577-byte buffer",
       FormatAcrossBufferEnd(tone({0xFFFE, 1, 2, 44100, 16, 16}, 0.1), 24577)},
  };
}

// The conversion with a buffer the input fits in: the whole-file one.
ConvertResult ConvertWhole(const std::string& in, const std::string& out, size_t size,
                           PCMConversion& pcm) {
  std::filesystem::remove(out);
  return EncodeConverted(in, out, ConvertOptions{}, pcm, size + 1);
}

// A pipe that `cat` fills from `path`, named as a file.
class CatPipe {
 public:
  explicit CatPipe(const std::string& path)
      : pipe_(popen(("cat " + test::ShellQuote(path)).c_str(), "r")) {}
  ~CatPipe() {
    if (pipe_) pclose(pipe_);
  }
  std::string Path() const { return pipe_ ? "/dev/fd/" + std::to_string(fileno(pipe_)) : ""; }

 private:
  std::FILE* pipe_;
};

// Windows of a few frames to several resampler blocks, none a multiple of
// a frame, of a block or of the parallel coder's chunks, from files and
// from a pipe: the bytes and the words of the whole-file conversion.
TEST(ConvertBuffered, GivesTheWholeFileBytesForEveryBuffer) {
  test::TempDir dir;
  const std::string in = dir.File("in.wav"), whole = dir.File("whole.adpcm68"),
                    out = dir.File("out.adpcm68");
  for (const BufferCase& c : BufferCases()) {
    SCOPED_TRACE(c.name);
    test::WriteFile(in, c.wav);
    PCMConversion wholePCM;
    const ConvertResult reference = ConvertWhole(in, whole, c.wav.size(), wholePCM);
    ASSERT_EQ(static_cast<int>(reference.status), static_cast<int>(ConvertStatus::Done))
        << wholePCM.refusal;
    const Bytes expected = test::ReadFile(whole);
    ASSERT_GT(expected.size(), 1000u);
    for (size_t buffer : {size_t{200}, size_t{4098}, size_t{24577}, size_t{65537}}) {
      for (unsigned threads : {1u, 3u}) {
        for (bool piped : {false, true}) {
          SCOPED_TRACE(std::to_string(buffer) + " bytes, " + std::to_string(threads) + " threads" +
                       (piped ? ", piped" : ""));
          if (piped && threads == 1) continue;
          ConvertOptions options;
          options.threads = threads;
          std::filesystem::remove(out);
          std::optional<CatPipe> pipe;
          if (piped) pipe.emplace(in);
          PCMConversion pcm;
          const ConvertResult buffered =
              EncodeConverted(piped ? pipe->Path() : in, out, options, pcm, buffer);
          ASSERT_EQ(static_cast<int>(buffered.status), static_cast<int>(ConvertStatus::Done))
              << pcm.refusal;
          EXPECT_EQ(pcm.did, wholePCM.did);
          EXPECT_EQ(buffered.bytesWritten, expected.size());
          EXPECT_EQ(test::ReadFile(out), expected);
        }
      }
    }
  }
}

// What the whole file is refused for, the buffered conversion is refused
// for too, and leaves no output: a data chunk that claims more than the
// input holds is found before the first sample of a file, at the end of a
// pipe.
TEST(ConvertBuffered, RefusesAsTheWholeFileDoesAndLeavesNoOutput) {
  test::TempDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.adpcm68");
  Bytes claimsMore = ToneWAV({1, 0, 2, 48000, 24, 0}, 440, {0.5, 0.5}, 0.3);
  test::SetU32At(claimsMore, 40, test::U32At(claimsMore, 40) + 6000);
  Bytes imaClaimsMore = claimsMore;
  test::SetU32At(imaClaimsMore, 20, 0x11 | 2 << 16);
  Bytes tooLong = ToneWAV({1, 0, 1, 8000, 16, 0}, 440, {0.5}, 0.1);
  test::SetU32At(tooLong, 40, 0xFFFFFF00u);
  // Refused from the first buffer: nothing after it can make a WAV file.
  const Bytes notWAV(9000, 0x33);
  Bytes noChunks{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  noChunks.resize(9000, 0x33);
  for (const Bytes& wav : {claimsMore, imaClaimsMore, tooLong, notWAV, noChunks}) {
    test::WriteFile(in, wav);
    PCMConversion wholePCM;
    const ConvertResult whole = ConvertWhole(in, out, wav.size(), wholePCM);
    ASSERT_NE(static_cast<int>(whole.status), static_cast<int>(ConvertStatus::Done));
    ASSERT_FALSE(test::Exists(out));
    for (bool piped : {false, true}) {
      SCOPED_TRACE(wholePCM.refusal + (piped ? ", piped" : ""));
      std::optional<CatPipe> pipe;
      if (piped) pipe.emplace(in);
      PCMConversion pcm;
      const ConvertResult buffered =
          EncodeConverted(piped ? pipe->Path() : in, out, ConvertOptions{}, pcm, 4098);
      EXPECT_EQ(static_cast<int>(buffered.status), static_cast<int>(whole.status));
      EXPECT_EQ(pcm.refusal, wholePCM.refusal);
      EXPECT_FALSE(test::Exists(out));
    }
  }
}
}  // namespace
}  // namespace adpcm68
