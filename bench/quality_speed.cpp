// SPDX-License-Identifier: MIT
// adpcm68-quality-speed: how many samples a second the encoder of each
// quality codes, in memory, on a given number of threads.
//   adpcm68-quality-speed IN.wav QUALITY THREADS   (THREADS 0: one per core)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/codec.h"
#include "files/files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: adpcm68-quality-speed IN.wav QUALITY THREADS\n");
    return 1;
  }
  adpcm68::FileBuffer file;
  int error = 0;
  if (adpcm68::ReadWholeFile(argv[1], file, error) != adpcm68::ConvertStatus::Done) {
    std::fprintf(stderr, "adpcm68-quality-speed: cannot read %s\n", argv[1]);
    return 2;
  }
  const adpcm68::WAVLayout layout = adpcm68::ParseWAV(file.data(), file.size());
  if (layout.status != adpcm68::WAVStatus::Accepted) {
    std::fprintf(stderr, "adpcm68-quality-speed: %s is not 16-bit mono PCM\n", argv[1]);
    return 2;
  }
  const auto count = static_cast<int32_t>(layout.dataSize / 2);
  const int quality = std::atoi(argv[2]);
  const auto threads = static_cast<unsigned>(std::atoi(argv[3]));
  std::vector<uint8_t> stream((count + 1) / 2);
  // Repeated until half a second has passed, so the fast levels are timed too.
  int64_t coded = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    adpcm68::ADPCMSearchEncode(file.data() + layout.dataOffset, count, stream.data(), quality,
                               threads);
    coded += count;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 0.5);
  std::printf("%.0f\n", coded / seconds);
  return 0;
}
