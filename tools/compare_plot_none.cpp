// SPDX-License-Identifier: MIT
// For builds without cairo: the figures still work, the picture does not.
#include "compare_plot.h"

namespace adpcm68::tool {

std::string PlotUnavailable() {
  return "this build of adpcm68 has no plotting (it was built without cairo)";
}

bool DrawComparisonPlot(const PlotInput&, std::vector<uint8_t>&, std::string& error) {
  error = PlotUnavailable();
  return false;
}

}  // namespace adpcm68::tool
