// SPDX-License-Identifier: MIT
// The time and level line shown on a terminal while audio is recorded or
// played.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adpcm68::tool {

// The largest magnitude among `count` little-endian 16-bit samples.
int PeakOf(const uint8_t* samples, size_t count);

// Redraws "  12.4 s  [##########----------]  -6.0 dBFS CLIP" on stderr; a
// peak below 0 shows an empty meter. A `whole` length of 0 or more is shown
// beside the time: "  12.4 s / 30.0 s  [...".
void ShowTimeAndLevel(double seconds, int peak, double whole = -1);

}  // namespace adpcm68::tool
