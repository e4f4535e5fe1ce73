// SPDX-License-Identifier: MIT
// The picture behind `adpcm68 compare --plot`: both waveforms, the error
// over time and both spectra, drawn by the build's graphics library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adpcm68::tool {

struct PlotInput {
  std::string referenceName;
  std::string testName;
  uint32_t sampleRate = 0;
  const std::vector<int16_t>* reference = nullptr;
  const std::vector<int16_t>* test = nullptr;
  std::string summary;  // one line of figures under the title
};

// Why this build draws no picture (it has no graphics library); empty
// where it draws one.
std::string PlotUnavailable();

// The picture as the bytes of a PNG file. False, with `error` saying why,
// when it cannot be drawn.
bool DrawComparisonPlot(const PlotInput& input, std::vector<uint8_t>& png, std::string& error);

}  // namespace adpcm68::tool
