// SPDX-License-Identifier: MIT
// adpcm68-search-tune: the absolute SNR, after the first 4096 samples, of
// one serial search with a given effort, for tuning the searching encoder.
// It reaches inside the codec, past its face, to set the effort.
//   adpcm68-search-tune IN.wav QUALITY [FIELD=VALUE...]
//   (fields: width below above cross classes merge span lookahead extremes onset)
//   adpcm68-search-tune IN.wav QUALITY whole   the shipped whole-stream encoder
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/search.h"
#include "files/files.h"

namespace {

const int32_t Skipped = std::getenv("SKIPPED") ? std::atoi(std::getenv("SKIPPED")) : 4096;

double SNRAfterOnsetWindow(const uint8_t* samples, int32_t count, const uint8_t* stream) {
  std::vector<uint8_t> decoded(2 * static_cast<size_t>(count));
  adpcm68::ADPCMState state{0, 0};
  adpcm68::ADPCMDecode(&state, stream, count, decoded.data());
  double signal = 0, noise = 0;
  for (size_t k = Skipped; k < static_cast<size_t>(count); ++k) {
    const double x = adpcm68::ReadSampleLE(samples + 2 * k);
    const double error = x - adpcm68::ReadSampleLE(decoded.data() + 2 * k);
    signal += x * x;
    noise += error * error;
  }
  return 10 * std::log10(signal / noise);
}

bool SetField(adpcm68::SearchEffort& effort, const std::string& field, int value) {
  if (field == "width")
    effort.width = value;
  else if (field == "below")
    effort.below = value;
  else if (field == "above")
    effort.above = value;
  else if (field == "cross")
    effort.crossZero = value != 0;
  else if (field == "classes")
    effort.classes = value != 0;
  else if (field == "merge")
    effort.mergeBits = value;
  else if (field == "span")
    effort.span = value;
  else if (field == "lookahead")
    effort.lookahead = value;
  else if (field == "extremes")
    effort.extremes = value != 0;
  else if (field == "onset")
    effort.onsetLookahead = value;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: adpcm68-search-tune IN.wav QUALITY [FIELD=VALUE...|whole]\n");
    return 1;
  }
  adpcm68::FileBuffer file;
  int error = 0;
  if (adpcm68::ReadWholeFile(argv[1], file, error) != adpcm68::ConvertStatus::Done) return 2;
  const adpcm68::WAVLayout layout = adpcm68::ParseWAV(file.data(), file.size());
  if (layout.status != adpcm68::WAVStatus::Accepted) return 2;
  const uint8_t* samples = file.data() + layout.dataOffset;
  const auto count = static_cast<int32_t>(layout.dataSize / 2 & ~1u);
  const int quality = std::atoi(argv[2]);
  std::vector<uint8_t> stream((static_cast<size_t>(count) + 1) / 2);
  const auto start = std::chrono::steady_clock::now();
  if (argc > 3 && std::strcmp(argv[3], "whole") == 0) {
    adpcm68::ADPCMSearchEncode(samples, count, stream.data(), quality,
                               argc > 4 ? std::atoi(argv[4]) : 1);
  } else if (argc > 3 && std::strcmp(argv[3], "choose") == 0) {
    // choose FIELD=VALUE... / FIELD=VALUE... : the regions' choice among these efforts
    std::vector<adpcm68::SearchEffort> efforts(1, adpcm68::SearchEffortOf(quality));
    for (int i = 4; i < argc; ++i) {
      if (std::strcmp(argv[i], "/") == 0) {
        efforts.push_back(adpcm68::SearchEffortOf(quality));
        continue;
      }
      const char* eq = std::strchr(argv[i], '=');
      if (!eq || !SetField(efforts.back(), std::string(argv[i], static_cast<size_t>(eq - argv[i])),
                           std::atoi(eq + 1)))
        return 1;
    }
    adpcm68::ADPCMState from{0, 0};
    adpcm68::ADPCMSearchEncodeChoosing({efforts.data(), static_cast<int>(efforts.size())}, &from,
                                       samples, count, stream.data());
  } else {
    adpcm68::SearchEffort effort = adpcm68::SearchEffortOf(quality);
    for (int i = 3; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      if (!eq || !SetField(effort, std::string(argv[i], static_cast<size_t>(eq - argv[i])),
                           std::atoi(eq + 1)))
        return 1;
    }
    adpcm68::ADPCMState from{0, 0};
    adpcm68::ADPCMSearchEncodeWith(effort, &from, samples, count, stream.data());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const char* out = std::getenv("STREAM_OUT")) {
    std::FILE* file = std::fopen(out, "wb");
    if (!file || std::fwrite(stream.data(), 1, stream.size(), file) != stream.size()) return 2;
    std::fclose(file);
  }
  std::printf("%.2f %.3f\n", SNRAfterOnsetWindow(samples, count, stream.data()),
              count / seconds / 1e6);
  return 0;
}
