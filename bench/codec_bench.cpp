// SPDX-License-Identifier: MIT
// The codec in memory, per sample, on signals shaped like real audio.
#include <benchmark/benchmark.h>

#include <vector>

#include "codec/codec.h"
#include "signals.h"

namespace adpcm68::bench {
namespace {

// Times ADPCMEncode and ADPCMDecode in memory on noise, a sweep and speech, and reports
// nanoseconds a sample. PCM and Stream build an input on first use and keep it in a static cache,
// and Stream encodes what PCM returns. Inputs and output buffers are ready before the timed loop
// starts, so it holds little but the codec call.
constexpr size_t SampleCount = 1 << 21;  // about 48 s at 44.1 kHz

const std::vector<uint8_t>& PCM(Signal signal) {
  static std::vector<uint8_t> cache[4];
  // The enum value is the slot, so only values 0 to 3, PinkNoise to Tone, fit the cache.
  std::vector<uint8_t>& bytes = cache[static_cast<int>(signal)];
  if (bytes.empty()) {
    for (int16_t sample : Generate(signal, SampleCount)) {
      bytes.push_back(static_cast<uint8_t>(sample));
      bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
    }
  }
  return bytes;
}

const std::vector<uint8_t>& Stream(Signal signal) {
  static std::vector<uint8_t> cache[4];
  std::vector<uint8_t>& stream = cache[static_cast<int>(signal)];
  if (stream.empty()) {
    stream.resize(SampleCount / 2);
    ADPCMState state{0, 0};
    ADPCMEncode(&state, PCM(signal).data(), SampleCount, stream.data());
  }
  return stream;
}

void PerSample(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SampleCount));
  // The rate flag divides billions of samples by seconds and the invert flag turns that over:
  // 2097152 samples in 0.01 s give 0.21, shown as 4.77 ns.
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * SampleCount) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Encode(benchmark::State& state, Signal signal) {
  const std::vector<uint8_t>& pcm = PCM(signal);
  std::vector<uint8_t> out(SampleCount / 2);
  for (auto _ : state) {
    // Starting again from a zero state makes each pass code the same data in the same way.
    ADPCMState codec{0, 0};
    ADPCMEncode(&codec, pcm.data(), SampleCount, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  PerSample(state);
}

void Decode(benchmark::State& state, Signal signal) {
  const std::vector<uint8_t>& stream = Stream(signal);
  std::vector<uint8_t> out(SampleCount * 2);
  for (auto _ : state) {
    ADPCMState codec{0, 0};
    ADPCMDecode(&codec, stream.data(), SampleCount, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  PerSample(state);
}

BENCHMARK_CAPTURE(Encode, noise, Signal::PinkNoise);
BENCHMARK_CAPTURE(Encode, sweep, Signal::Sweep);
BENCHMARK_CAPTURE(Encode, speech, Signal::Speech);
BENCHMARK_CAPTURE(Decode, noise, Signal::PinkNoise);
BENCHMARK_CAPTURE(Decode, sweep, Signal::Sweep);
BENCHMARK_CAPTURE(Decode, speech, Signal::Speech);

}  // namespace
}  // namespace adpcm68::bench

BENCHMARK_MAIN();
