// SPDX-License-Identifier: MIT
#include "level_meter.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "console.h"

namespace adpcm68::tool {

int PeakOf(const uint8_t* samples, size_t count) {
  int peak = 0;
  for (size_t i = 0; i < count; ++i) {
    const int sample = static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
    // Negated as an int, so -32768 gives 32768 without overflow.
    peak = std::max(peak, sample < 0 ? -sample : sample);
  }
  return peak;
}

void ShowTimeAndLevel(double seconds, int peak, double whole) {
  constexpr int Width = 30;
  std::string meter = "[";
  double decibels = -90;
  if (peak > 0) decibels = 20 * std::log10(peak / 32768.0);
  const int filled = peak < 0 ? 0 : static_cast<int>(std::lround((decibels + 60) / 60 * Width));
  for (int i = 0; i < Width; ++i) meter += i < filled ? '#' : '-';
  meter += "]";
  char level[32] = "";
  if (peak >= 0) std::snprintf(level, sizeof level, "%6.1f dBFS", decibels);
  char length[32] = "";
  if (whole >= 0) std::snprintf(length, sizeof length, " / %.1f s", whole);
  Print(stderr, "\r%7.1f s%s  %s %s %s  ", seconds, length, meter.c_str(), level,
        peak >= 32767 ? "CLIP" : "    ");
  std::fflush(stderr);
}

}  // namespace adpcm68::tool
