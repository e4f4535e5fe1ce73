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

// Writes a PNG picture to `path`, replacing a file there only if `replace`. False, with `error`
// saying why, when it cannot (including a build without a graphics library).
bool WriteComparisonPlot(const PlotInput& input, const std::string& path, bool replace,
                         std::string& error);

}  // namespace adpcm68::tool
