// SPDX-License-Identifier: MIT
// adpcm68-search-ceiling: how much more a wider search would find on a
// signal. Codes it with the highest quality's search widened to each WIDTH
// given (up to the search's limit), as one serial stream each, all at once
// on threads of their own, and prints each width's SNR gain over the
// greedy encoder after the first 4096 samples, as bench/quality measures
// onsets. It reaches inside the codec, past its face, to set the width.
//   adpcm68-search-ceiling IN.wav WIDTH...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "codec/search.h"
#include "files/files.h"

namespace {

constexpr int32_t Skipped = 4096;

// The squared error, after the first samples, of a stream against its input.
double ErrorAfterOnsetWindow(const uint8_t* samples, int32_t count, const uint8_t* stream) {
  std::vector<uint8_t> decoded(2 * static_cast<size_t>(count));
  adpcm68::ADPCMState state{0, 0};
  adpcm68::ADPCMDecode(&state, stream, count, decoded.data());
  double total = 0;
  for (size_t k = Skipped; k < static_cast<size_t>(count); ++k) {
    const double error =
        adpcm68::ReadSampleLE(samples + 2 * k) - adpcm68::ReadSampleLE(decoded.data() + 2 * k);
    total += error * error;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: adpcm68-search-ceiling IN.wav WIDTH...\n");
    return 1;
  }
  adpcm68::FileBuffer file;
  int error = 0;
  if (adpcm68::ReadWholeFile(argv[1], file, error) != adpcm68::ConvertStatus::Done) {
    std::fprintf(stderr, "adpcm68-search-ceiling: cannot read %s\n", argv[1]);
    return 2;
  }
  const adpcm68::WAVLayout layout = adpcm68::ParseWAV(file.data(), file.size());
  if (layout.status != adpcm68::WAVStatus::Accepted) {
    std::fprintf(stderr, "adpcm68-search-ceiling: %s is not 16-bit mono PCM\n", argv[1]);
    return 2;
  }
  const uint8_t* samples = file.data() + layout.dataOffset;
  const auto count = static_cast<int32_t>(layout.dataSize / 2 & ~1u);
  if (count <= Skipped) {
    std::fprintf(stderr, "adpcm68-search-ceiling: %s is too short\n", argv[1]);
    return 2;
  }
  const size_t bytes = (static_cast<size_t>(count) + 1) / 2;
  std::vector<uint8_t> greedy(bytes);
  adpcm68::ADPCMState state{0, 0};
  adpcm68::ADPCMEncode(&state, samples, count, greedy.data());
  const double greedyError = ErrorAfterOnsetWindow(samples, count, greedy.data());

  std::vector<int> widths;
  for (int i = 2; i < argc; ++i)
    widths.push_back(std::clamp(std::atoi(argv[i]), 1, adpcm68::MaxWidth));
  std::vector<double> errors(widths.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < widths.size(); ++i) {
    threads.emplace_back([&, i] {
      adpcm68::SearchEffort effort = adpcm68::SearchEffortOf(adpcm68::MaxQuality);
      effort.width = widths[i];
      std::vector<uint8_t> stream(bytes);
      adpcm68::ADPCMState from{0, 0};
      adpcm68::ADPCMSearchEncodeWith(effort, &from, samples, count, stream.data());
      errors[i] = ErrorAfterOnsetWindow(samples, count, stream.data());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < widths.size(); ++i)
    std::printf("%d %+.2f\n", widths[i], 10 * std::log10(greedyError / errors[i]));
  return 0;
}
