// SPDX-License-Identifier: MIT
// A C++ user of the installed streaming codec.
#include <adpcm68/codec.hpp>
#include <cstdio>

int main() {
  const int16_t ramp[8] = {100, 200, 300, 400, 500, 600, 700, 800};
  adpcm68::codec::StreamEncoder encoder;
  uint8_t out[4];
  // The split falls after an odd number of samples, in the middle of an output byte; 8 samples
  // must still give 4 bytes.
  size_t written = encoder.Encode(ramp, 3, out);
  written += encoder.Encode(ramp + 3, 5, out + written);
  if (written != 4 || out[0] != 0x77 || out[1] != 0x77 || out[2] != 0x61 || out[3] != 0x11)
    return 1;
  std::puts("codec consumer: ok");
  return 0;
}
