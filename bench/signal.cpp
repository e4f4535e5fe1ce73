// SPDX-License-Identifier: MIT
// adpcm68-signal: writes generated 16-bit mono test signals as WAV files, so
// examples, tests and benchmarks need no downloaded audio.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/files.h"
#include "signals.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: adpcm68-signal "
                 "sweep|noise|speech|tone|chords|square440|square55|square440-1dB|drums|attacks|\n"
                 "       castanets|piano SECONDS OUT.wav [RATE [VARIANT]]\n"
                 "Writes a generated 16-bit mono WAV file; VARIANT 1 and up: other seeds and\n"
                 "frequencies, held out from the bench.\n");
    return 1;
  }
  const std::string kind = argv[1];
  const double seconds = std::atof(argv[2]);
  const uint32_t rate = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 44100;
  const uint32_t variant = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[5])) : 0;
  adpcm68::bench::Signal signal;
  if (!adpcm68::bench::SignalFromName(kind, signal) || seconds < 0 || rate == 0) {
    std::fprintf(stderr, "adpcm68-signal: unknown signal or bad length\n");
    return 1;
  }
  const auto samples =
      adpcm68::bench::Generate(signal, static_cast<size_t>(seconds * rate), rate, variant);
  if (!adpcm68::bench::WriteWAV(argv[3], samples, rate)) {
    std::fprintf(stderr, "adpcm68-signal: cannot write %s: %s\n", argv[3], std::strerror(errno));
    return 2;
  }
  return 0;
}
