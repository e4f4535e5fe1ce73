// For builds without cairo: the figures still work, the picture does not.
#include "compare_plot.h"

namespace adpcm68::tool {

bool WriteComparisonPlot(const PlotInput&, const std::string&, bool, std::string& error) {
  error = "this build of adpcm68 has no plotting (it was built without cairo)";
  return false;
}

}  // namespace adpcm68::tool
