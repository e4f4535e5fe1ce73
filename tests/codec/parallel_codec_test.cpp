// SPDX-License-Identifier: MIT
// The threaded coders against the serial ones, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <tuple>

#include "codec/codec.h"
#include "codec/codec_testing.h"
#include "signals.h"
#include "test_support.h"
#include "thread_start_failure.h"

namespace adpcm68 {
namespace {

using test::Bytes;

Bytes PCM(const std::vector<int16_t>& samples) { return test::SampleBytes(samples); }

// The serial coder against the parallel one on `split` threads and, unless
// `split` is 0 (the machine's choice), against the one in `split` chunks.
void ExpectEncodersAgree(const Bytes& pcm, unsigned split) {
  const int32_t count = static_cast<int32_t>(pcm.size() / 2);
  Bytes serial(StreamBytesFor(count));
  ADPCMState one{0, 0};
  ADPCMEncode(&one, pcm.data(), count, serial.data());
  for (const bool chunked : {false, true}) {
    if (chunked && split == 0) continue;
    Bytes parallel(StreamBytesFor(count));
    ADPCMState two{0, 0};
    if (chunked)
      ADPCMEncodeChunked(&two, pcm.data(), count, parallel.data(), split);
    else
      ADPCMEncodeParallel(&two, pcm.data(), count, parallel.data(), split);
    ASSERT_EQ(serial, parallel) << split << (chunked ? " chunks" : " threads");
    EXPECT_EQ(one.predictor, two.predictor);
    EXPECT_EQ(one.index, two.index);
  }
}

void ExpectDecodersAgree(const Bytes& stream, int32_t count, unsigned split) {
  Bytes serial(2 * static_cast<size_t>(count));
  ADPCMState one{0, 0};
  ADPCMDecode(&one, stream.data(), count, serial.data());
  for (const bool chunked : {false, true}) {
    if (chunked && split == 0) continue;
    Bytes parallel(2 * static_cast<size_t>(count));
    ADPCMState two{0, 0};
    if (chunked)
      ADPCMDecodeChunked(&two, stream.data(), count, parallel.data(), split);
    else
      ADPCMDecodeParallel(&two, stream.data(), count, parallel.data(), split);
    ASSERT_EQ(serial, parallel) << split << (chunked ? " chunks" : " threads");
    EXPECT_EQ(one.predictor, two.predictor);
    EXPECT_EQ(one.index, two.index);
  }
}

std::vector<int16_t> Extremes(size_t count) {
  std::mt19937 random(3);
  std::vector<int16_t> samples(count);
  for (int16_t& sample : samples) sample = random() & 1 ? 32767 : -32768;
  return samples;
}

TEST(ParallelEncoder, EqualsTheSerialEncoder) {
  constexpr size_t Count = (1 << 21) + 3;  // odd, above the parallel minimum
  const std::vector<std::pair<const char*, std::vector<int16_t>>> signals = {
      {"noise", bench::Generate(bench::Signal::PinkNoise, Count)},
      {"speech", bench::Generate(bench::Signal::Speech, Count)},
      {"random", test::RandomSamples(Count, 17)},
      {"extremes", Extremes(Count)},
      {"silence", std::vector<int16_t>(Count, 0)},
  };
  for (const auto& [name, samples] : signals) {
    SCOPED_TRACE(name);
    const Bytes pcm = PCM(samples);
    // The machine's own choice, and chunks of about 5000 samples: shorter
    // than noise's trajectories usually take to rejoin, so many chunks are
    // finished by the serial repair rather than by meeting a kept state.
    for (unsigned threads : {0u, 3u, 400u}) ExpectEncodersAgree(pcm, threads);
  }
}

TEST(ParallelEncoder, ShortInputsAndOddSplits) {
  for (size_t count : {0u, 1u, 2u, 2047u, 4096u, 100001u}) {
    const Bytes pcm = PCM(test::RandomSamples(count, static_cast<uint32_t>(count)));
    for (unsigned threads : {0u, 2u, 7u}) ExpectEncodersAgree(pcm, threads);
  }
}

TEST(ParallelDecoder, EqualsTheSerialDecoder) {
  constexpr int32_t Count = (1 << 21) + 1;
  std::mt19937 random(23);
  Bytes randomStream(StreamBytesFor(Count));
  for (uint8_t& byte : randomStream) byte = static_cast<uint8_t>(random());
  // Streams that pin the index and the predictor at their limits for long
  // stretches, where the composed clamps matter.
  Bytes saturating(StreamBytesFor(Count));
  for (size_t i = 0; i < saturating.size(); ++i) saturating[i] = (i / 5000) % 2 ? 0x77 : 0xFF;
  // Encoded audio: speech never reaches the limits, so a chunk decoded from
  // a guessed predictor stays a fixed offset off; the loud tone touches
  // them now and then, and the noise often.
  auto encode = [](const std::vector<int16_t>& samples) {
    Bytes stream(StreamBytesFor(Count));
    ADPCMState state{0, 0};
    ADPCMEncode(&state, PCM(samples).data(), Count, stream.data());
    return stream;
  };
  std::vector<int16_t> loudTone(Count);
  for (int32_t i = 0; i < Count; ++i)
    loudTone[i] = static_cast<int16_t>(std::clamp(40000 * std::sin(i * 0.0123), -32768.0, 32767.0));
  const Bytes speech = encode(bench::Generate(bench::Signal::Speech, Count));
  const Bytes tone = encode(loudTone);
  const Bytes noise = encode(bench::Generate(bench::Signal::PinkNoise, Count));
  for (const Bytes* stream :
       std::vector<const Bytes*>{&randomStream, &saturating, &speech, &tone, &noise})
    for (unsigned threads : {0u, 4u, 300u}) ExpectDecodersAgree(*stream, Count, threads);
}

// A chunk that is one long run of the largest codes of one sign: the sum of
// its predictor changes passes 2^31 within 35 000 codes, and the sum of its
// index steps within 16.8 million.
TEST(ParallelDecoder, LongRunsOfTheLargestCodes) {
  const std::vector<std::tuple<const char*, int32_t, unsigned>> cases = {
      {"predictor", (1 << 21) + 1, 4}, {"index", (1 << 25) + (1 << 22) + 3, 2}};
  for (const auto& [name, count, threads] : cases) {
    SCOPED_TRACE(name);
    Bytes stream(StreamBytesFor(count));
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = i < stream.size() / 2 ? 0x77 : 0xFF;
    ExpectDecodersAgree(stream, count, threads);
  }
}

TEST(ParallelDecoder, ShortInputs) {
  for (int32_t count : {0, 1, 2, 3, 2049, 50001}) {
    Bytes stream(StreamBytesFor(static_cast<uint32_t>(count)) + 1);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 37 + 11);
    for (unsigned threads : {0u, 2u, 9u}) ExpectDecodersAgree(stream, count, threads);
  }
}

std::atomic<unsigned> FailedStarts{0};

// Makes the coding threads of the chunks `fails` names fail to start, for
// the life of the object, and counts the starts that failed.
class ThreadStartFailure {
 public:
  explicit ThreadStartFailure(bool (*fails)(unsigned)) {
    Fails = fails;
    FailedStarts = 0;
    test::FailThreadStarts([](unsigned chunk) {
      const bool failed = Fails(chunk);
      FailedStarts += failed;
      return failed;
    });
  }
  ~ThreadStartFailure() { test::FailThreadStarts(nullptr); }
  ThreadStartFailure(const ThreadStartFailure&) = delete;
  ThreadStartFailure& operator=(const ThreadStartFailure&) = delete;

 private:
  static inline bool (*Fails)(unsigned) = nullptr;
};

// A thread that cannot start leaves its chunk to the calling thread: the
// same bytes whichever threads are missing, and the process goes on.
TEST(ParallelCoders, ThreadsThatCannotStartLeaveTheSameBytes) {
  constexpr int32_t Count = (1 << 21) + 1;
  const Bytes pcm = PCM(bench::Generate(bench::Signal::PinkNoise, Count));
  Bytes stream(StreamBytesFor(Count));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, pcm.data(), Count, stream.data());
  const std::vector<std::pair<const char*, bool (*)(unsigned)>> failures = {
      {"every thread", [](unsigned) { return true; }},
      {"the first thread", [](unsigned chunk) { return chunk == 1; }},
      {"every other thread", [](unsigned chunk) { return chunk % 2 == 1; }},
      {"all but the first two", [](unsigned chunk) { return chunk > 2; }},
  };
  for (const auto& [name, fails] : failures) {
    SCOPED_TRACE(name);
    const ThreadStartFailure failure(fails);
    for (unsigned threads : {0u, 3u, 64u}) {
      ExpectEncodersAgree(pcm, threads);
      ExpectDecodersAgree(stream, Count, threads);
    }
    EXPECT_GT(FailedStarts, 0u);
  }
}

// A thread count is no chunk count: below 2^20 samples the parallel
// coders start no thread whatever it says, and above it they start one per
// thread asked for but the caller's; the chunked coders start one per chunk
// but the first at any length. Every start is made to fail, so each is
// counted and the bytes are still checked.
TEST(ParallelCoders, StartOneThreadPerThreadAskedForOnlyOnLongInputs) {
  const Bytes shortPCM = PCM(test::RandomSamples(100001, 4));
  const Bytes longPCM = PCM(bench::Generate(bench::Signal::Speech, (1 << 21) + 1));
  enum class Coder { EncodeParallel, DecodeParallel, EncodeChunked, DecodeChunked };
  const std::vector<std::tuple<const char*, const Bytes*, Coder, unsigned, unsigned>> cases = {
      {"short, 8 threads, encoding", &shortPCM, Coder::EncodeParallel, 8, 0},
      {"short, 8 threads, decoding", &shortPCM, Coder::DecodeParallel, 8, 0},
      {"short, 8 chunks, encoding", &shortPCM, Coder::EncodeChunked, 8, 7},
      // The decoder runs its chunks on threads three times.
      {"short, 8 chunks, decoding", &shortPCM, Coder::DecodeChunked, 8, 3 * 7},
      {"long, 3 threads, encoding", &longPCM, Coder::EncodeParallel, 3, 2},
      {"long, 3 threads, decoding", &longPCM, Coder::DecodeParallel, 3, 3 * 2},
      {"long, 1 thread, encoding", &longPCM, Coder::EncodeParallel, 1, 0},
  };
  for (const auto& [name, pcm, coder, split, starts] : cases) {
    SCOPED_TRACE(name);
    const int32_t count = static_cast<int32_t>(pcm->size() / 2);
    Bytes stream(StreamBytesFor(count)), serial(pcm->size()), parallel(pcm->size());
    ADPCMState state{0, 0}, one{0, 0}, two{0, 0};
    ADPCMEncode(&state, pcm->data(), count, stream.data());
    const bool encoding = coder == Coder::EncodeParallel || coder == Coder::EncodeChunked;
    if (encoding) {
      ADPCMEncode(&one, pcm->data(), count, serial.data());
    } else {
      ADPCMDecode(&one, stream.data(), count, serial.data());
    }
    const ThreadStartFailure failure([](unsigned) { return true; });
    switch (coder) {
      case Coder::EncodeParallel:
        ADPCMEncodeParallel(&two, pcm->data(), count, parallel.data(), split);
        break;
      case Coder::DecodeParallel:
        ADPCMDecodeParallel(&two, stream.data(), count, parallel.data(), split);
        break;
      case Coder::EncodeChunked:
        ADPCMEncodeChunked(&two, pcm->data(), count, parallel.data(), split);
        break;
      case Coder::DecodeChunked:
        ADPCMDecodeChunked(&two, stream.data(), count, parallel.data(), split);
        break;
    }
    EXPECT_EQ(FailedStarts, starts);
    EXPECT_EQ(serial, parallel);
    EXPECT_EQ(one.predictor, two.predictor);
    EXPECT_EQ(one.index, two.index);
  }
}

// The searching encoder starts its threads the same way: one that cannot
// start leaves its chunk to the caller, with the same stream as a result.
TEST(ParallelCoders, ASearchWhoseThreadsCannotStartGivesTheSameStream) {
  constexpr int32_t Count = 60001;
  const Bytes pcm = PCM(bench::Generate(bench::Signal::Speech, Count));
  Bytes threaded(StreamBytesFor(Count)), unthreaded(StreamBytesFor(Count));
  ADPCMSearchEncodeChunked(pcm.data(), Count, threaded.data(), 1, 3);
  const ThreadStartFailure failure([](unsigned) { return true; });
  ADPCMSearchEncodeChunked(pcm.data(), Count, unthreaded.data(), 1, 3);
  EXPECT_GT(FailedStarts, 0u);
  EXPECT_EQ(threaded, unthreaded);
}

}  // namespace
}  // namespace adpcm68
