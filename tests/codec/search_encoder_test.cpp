// SPDX-License-Identifier: MIT
// The searching encoder: valid streams that decode at least as close to the
// input as the greedy encoder's, quality 0 equal to the export's bytes, and
// chunked searches as good as one serial search.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "adpcm68/codec.hpp"
#include "codec/codec.h"
#include "codec/codec_testing.h"
#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

std::vector<int16_t> Decode(const Bytes& stream, size_t count) {
  Bytes pcm(2 * count);
  ADPCMState state{0, 0};
  ADPCMDecode(&state, stream.data(), static_cast<int32_t>(count), pcm.data());
  return test::SamplesAt(pcm, 0);
}

double SquaredError(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double total = 0;
  for (size_t i = 0; i < a.size(); ++i) total += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return total;
}

double SNR(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  double signal = 0;
  for (int16_t s : reference) signal += double(s) * s;
  return 10 * std::log10(signal / SquaredError(reference, decoded));
}

Bytes Greedy(const std::vector<int16_t>& samples) {
  const Bytes pcm = test::SampleBytes(samples);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, pcm.data(), static_cast<int32_t>(samples.size()), stream.data());
  return stream;
}

Bytes Search(const std::vector<int16_t>& samples, int quality, unsigned chunks = 1) {
  const Bytes pcm = test::SampleBytes(samples);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())), 0xAA);
  ADPCMSearchEncodeChunked(pcm.data(), static_cast<int32_t>(samples.size()), stream.data(), quality,
                           chunks);
  return stream;
}

std::vector<int16_t> Extremes(size_t count) {
  std::mt19937 random(3);
  std::vector<int16_t> samples(count);
  for (int16_t& sample : samples) sample = random() & 1 ? 32767 : -32768;
  return samples;
}

struct Named {
  const char* name;
  std::vector<int16_t> samples;
  double gain;  // the least gain over the greedy encoder at the highest quality, in dB
};

// Odd lengths, so the last byte's low nibble must stay 0.
std::vector<Named> Signals() {
  constexpr size_t Count = 30001;
  return {
      {"noise", bench::Generate(bench::Signal::PinkNoise, Count), 1.5},
      {"sweep", bench::Generate(bench::Signal::Sweep, Count), 0.3},
      {"speech", bench::Generate(bench::Signal::Speech, Count), 1.0},
      {"chords", bench::Generate(bench::Signal::Chords, Count), 1.0},
      {"random", test::RandomSamples(Count, 5), 0.0},
      {"extremes", Extremes(Count), 0.0},
      {"silence", std::vector<int16_t>(Count, 0), 0.0},
  };
}

TEST(SearchEncoder, EveryQualityDecodesAtLeastAsCloseAsTheGreedyEncoder) {
  for (const Named& signal : Signals()) {
    SCOPED_TRACE(signal.name);
    const size_t count = signal.samples.size();
    const double greedy = SquaredError(signal.samples, Decode(Greedy(signal.samples), count));
    for (int quality = 1; quality <= MaxQuality; ++quality) {
      SCOPED_TRACE(quality);
      const Bytes stream = Search(signal.samples, quality);
      ASSERT_EQ(stream.size(), (count + 1) / 2);
      EXPECT_EQ(stream.back() & 0x0F, 0);
      const double searched = SquaredError(signal.samples, Decode(stream, count));
      EXPECT_LE(searched, greedy);
      if (quality == MaxQuality && signal.gain > 0) {
        EXPECT_GE(10 * std::log10(greedy / searched), signal.gain);
      }
    }
  }
}

TEST(SearchEncoder, HigherQualitiesDoNoWorseOnMusicAndNoise) {
  for (auto signal : {bench::Signal::PinkNoise, bench::Signal::Chords}) {
    SCOPED_TRACE(bench::SignalName(signal));
    const auto samples = bench::Generate(signal, 40000);
    double previous = SNR(samples, Decode(Greedy(samples), samples.size()));
    for (int quality = 1; quality <= MaxQuality; ++quality) {
      const double snr = SNR(samples, Decode(Search(samples, quality), samples.size()));
      EXPECT_GT(snr, previous - 0.02) << "quality " << quality;
      previous = snr;
    }
  }
}

// The highest quality never decodes further from the input than quality 3,
// on the signals where one search with its own effort did (short
// resonances between silences) and those where its regions' choice among
// efforts differs most (struck chords, inharmonic decays, a square just
// below full scale).
TEST(SearchEncoder, TheHighestQualityNeverLosesToTheQualityBelow) {
  constexpr size_t Count = 88200;
  for (auto signal : {bench::Signal::Castanets, bench::Signal::Piano, bench::Signal::Attacks,
                      bench::Signal::Square440Quiet}) {
    SCOPED_TRACE(bench::SignalName(signal));
    const auto samples = bench::Generate(signal, Count);
    const double below = SquaredError(samples, Decode(Search(samples, MaxQuality - 1), Count));
    EXPECT_LE(SquaredError(samples, Decode(Search(samples, MaxQuality), Count)), below);
  }
}

// Short inputs of every length reach the traceback's edges: fewer samples
// than one decision span, and ends just before and after a decision.
TEST(SearchEncoder, ShortInputsOfAnyLengthNeverLoseToTheGreedyEncoder) {
  std::mt19937 random(9);
  for (size_t count = 1; count <= 300; count += count < 40 ? 1 : 37) {
    SCOPED_TRACE(count);
    std::vector<int16_t> samples(count);
    int32_t level = 0;
    for (int16_t& sample : samples) {
      level =
          std::clamp<int32_t>(level + static_cast<int32_t>(random() % 4001) - 2000, -32768, 32767);
      sample = static_cast<int16_t>(level);
    }
    const double greedy = SquaredError(samples, Decode(Greedy(samples), count));
    for (int quality = 1; quality <= MaxQuality; ++quality) {
      const Bytes stream = Search(samples, quality);
      ASSERT_EQ(stream.size(), (count + 1) / 2);
      if (count & 1) {
        EXPECT_EQ(stream.back() & 0x0F, 0);
      }
      EXPECT_LE(SquaredError(samples, Decode(stream, count)), greedy) << "quality " << quality;
    }
  }
}

// Where the greedy encoder, and a search that never grows the step early or
// never sits at the clamp, lag far behind: full-scale and near-full-scale
// edges, and chords struck with no attack. SNR after the first 4096
// samples; the least gain of quality 3 and of the highest quality.
TEST(SearchEncoder, OnsetsAndEdgesGainAtTheHighQualities) {
  const struct {
    bench::Signal signal;
    size_t count;
    double leastGain;  // at quality 3 and above
  } cases[] = {
      {bench::Signal::Square440, 12000, 20.0},
      {bench::Signal::Square440Quiet, 12000, 12.0},
      {bench::Signal::Square55, 12000, 8.0},
      {bench::Signal::Attacks, 30000, 6.0},
  };
  const auto after = [](const std::vector<int16_t>& samples) {
    return std::vector<int16_t>(samples.begin() + 4096, samples.end());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(bench::SignalName(c.signal));
    const auto samples = bench::Generate(c.signal, c.count);
    const double greedy = SNR(after(samples), after(Decode(Greedy(samples), c.count)));
    for (int quality : {3, MaxQuality}) {
      const double snr = SNR(after(samples), after(Decode(Search(samples, quality), c.count)));
      EXPECT_GE(snr - greedy, c.leastGain) << "quality " << quality;
    }
  }
}

// The search counts the sample bytes it has been through, once each,
// however many chunks it runs in.
TEST(SearchEncoder, CountsEverySampleOnce) {
  const auto samples = bench::Generate(bench::Signal::Speech, 5001);
  const Bytes pcm = test::SampleBytes(samples);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())));
  for (int quality : {0, 1, MaxQuality}) {
    for (unsigned chunks : {1u, 3u}) {
      std::atomic<uint64_t> searched{0};
      ADPCMSearchEncodeChunked(pcm.data(), static_cast<int32_t>(samples.size()), stream.data(),
                               quality, chunks, &searched);
      EXPECT_EQ(searched.load(), pcm.size()) << "quality " << quality << ", chunks " << chunks;
    }
  }
}

TEST(SearchEncoder, ZeroSamplesWriteNothing) {
  uint8_t untouched = 0x5A;
  ADPCMSearchEncodeChunked(nullptr, 0, &untouched, MaxQuality, 4);
  EXPECT_EQ(untouched, 0x5A);
}

// The seams between chunks cost at most 0.05 dB against one serial search,
// and the result does not depend on how the threads ran.
TEST(SearchEncoder, ChunkedSearchesMatchOneSerialSearch) {
  for (auto signal : {bench::Signal::PinkNoise, bench::Signal::Speech}) {
    SCOPED_TRACE(bench::SignalName(signal));
    const auto samples = bench::Generate(signal, 120001);
    for (int quality : {1, MaxQuality}) {
      SCOPED_TRACE(quality);
      const double serial = SNR(samples, Decode(Search(samples, quality, 1), samples.size()));
      const Bytes chunked = Search(samples, quality, 5);
      EXPECT_GE(SNR(samples, Decode(chunked, samples.size())), serial - 0.05);
      if (quality == 1) {
        EXPECT_EQ(Search(samples, quality, 5), chunked);
      }
    }
  }
}

// A chunk that begins at an onset starts from the state the chunk before
// it ends in: that search must see the onset coming and grow its step, as
// one serial search does, or the onset is coded from the smallest step.
TEST(SearchEncoder, AnOnsetAtASeamIsPreparedForByTheChunkBeforeIt) {
  constexpr size_t Half = 20000;  // two chunks meet here
  std::vector<int16_t> samples(Half, 0);
  const auto square = bench::Generate(bench::Signal::Square440, Half);
  samples.insert(samples.end(), square.begin(), square.end());
  for (int quality : {3, MaxQuality}) {
    SCOPED_TRACE(quality);
    const double serial = SNR(samples, Decode(Search(samples, quality, 1), samples.size()));
    EXPECT_GE(SNR(samples, Decode(Search(samples, quality, 2), samples.size())), serial - 0.05);
  }
}

// The chunks, and so the bytes, do not depend on how many threads share
// them; the seams that are searched again at once and those searched again
// in turn give the same stream.
TEST(SearchEncoder, TheBytesAreTheSameOnAnyNumberOfThreads) {
  const auto samples = bench::Generate(bench::Signal::Chords, 40001);
  const Bytes pcm = test::SampleBytes(samples);
  for (int quality : {1, MaxQuality}) {
    SCOPED_TRACE(quality);
    Bytes first;
    for (unsigned threads : {1u, 2u, 3u, 5u}) {
      Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())), 0xAA);
      ADPCMSearchEncodeChunked(pcm.data(), static_cast<int32_t>(samples.size()), stream.data(),
                               quality, 5, nullptr, threads);
      if (first.empty()) first = stream;
      EXPECT_EQ(stream, first) << threads << " threads";
    }
  }
  // The codec interface's chunks follow the length alone: three of them here.
  const auto longer = bench::Generate(bench::Signal::Speech, 3 << 17);
  Bytes one(longer.size() / 2);
  Bytes three(longer.size() / 2);
  ASSERT_TRUE(codec::EncodeWhole(longer.data(), longer.size(), one.data(), 1, 1));
  ASSERT_TRUE(codec::EncodeWhole(longer.data(), longer.size(), three.data(), 1, 3));
  EXPECT_EQ(one, three);
}

TEST(SearchEncoder, QualityZeroIsTheExportsEncoder) {
  test::TempDir dir;
  const auto samples = bench::Generate(bench::Signal::Speech, 100001);
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(samples));
  ASSERT_EQ(ConvertWAVToADPCM68(dir.File("in.wav").c_str(), dir.File("out").c_str()), 1);
  const Bytes exported = test::ReadFile(dir.File("out"));
  Bytes whole(StreamBytesFor(static_cast<uint32_t>(samples.size())));
  ASSERT_TRUE(codec::EncodeWhole(samples.data(), samples.size(), whole.data(), 0));
  // The export writes whole bytes only: an odd last sample is not kept.
  ASSERT_EQ(exported.size(), samples.size() / 2);
  EXPECT_TRUE(std::equal(exported.begin(), exported.end(), whole.begin()));
  EXPECT_EQ(whole, Greedy(samples));
}

TEST(SearchEncoder, TheCodecInterfaceGivesTheSearchedStream) {
  const auto samples = bench::Generate(bench::Signal::Chords, 50000);
  Bytes whole(samples.size() / 2);
  ASSERT_TRUE(codec::EncodeWhole(samples.data(), samples.size(), whole.data(), codec::MaxQuality));
  EXPECT_EQ(whole, Search(samples, MaxQuality));
  EXPECT_GT(SNR(samples, Decode(whole, samples.size())),
            SNR(samples, Decode(Greedy(samples), samples.size())) + 1.0);
  uint8_t byte = 0;
  EXPECT_FALSE(codec::EncodeWhole(samples.data(), size_t{1} << 31, &byte, 1));
}

// The shared library's decoder plays searched streams like any other.
TEST(SearchEncoder, TheExportDecodesSearchedStreams) {
  void* library = dlopen(ADPCM68_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using ConvertFunction = int32_t (*)(const char16_t*, const char16_t*);
  const auto decode = reinterpret_cast<ConvertFunction>(dlsym(library, "ADPCM682WAV"));
  ASSERT_NE(decode, nullptr);
  test::TempDir dir;
  const auto samples = bench::Generate(bench::Signal::PinkNoise, 20000);
  const double greedy = SNR(samples, Decode(Greedy(samples), samples.size()));
  for (int quality = 0; quality <= MaxQuality; ++quality) {
    SCOPED_TRACE(quality);
    const Bytes stream = Search(samples, quality);
    test::WriteFile(dir.File("in.adpcm68"), stream);
    ASSERT_EQ(decode(test::ToUTF16(dir.File("in.adpcm68")).c_str(),
                     test::ToUTF16(dir.File("out.wav")).c_str()),
              999);
    const Bytes wav = test::ReadFile(dir.File("out.wav"));
    ASSERT_EQ(wav.size(), 44 + 2 * samples.size());
    const std::vector<int16_t> decoded = test::SamplesAt(wav, 44);
    EXPECT_EQ(decoded, Decode(stream, samples.size()));
    EXPECT_GE(SNR(samples, decoded), greedy);
  }
  dlclose(library);
}

}  // namespace
}  // namespace adpcm68
