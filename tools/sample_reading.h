// SPDX-License-Identifier: MIT
// The samples compare measures, read through one function so that another
// reader can take its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adpcm68::tool {

struct MonoSamples {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
  // What `convert` changed ("48000 Hz stereo 24-bit → 44100 Hz mono
  // 16-bit"); empty when nothing did.
  std::string converted;
};

// A 16-bit mono PCM WAV file's samples as they stand; with `convert`, any
// file encode --convert takes, made 16-bit mono at 44100 Hz as it makes
// them, so that the stream it encoded compares sample for sample. False,
// with `reason`, for a file that cannot be read so.
bool ReadMonoSamples(const std::string& path, bool convert, MonoSamples& sound,
                     std::string& reason);

}  // namespace adpcm68::tool
