// SPDX-License-Identifier: MIT
// adpcm68 repair: recordings cut off before they were stopped.
#pragma once

namespace adpcm68::tool {

int RunRepair(int argc, char** argv);

}  // namespace adpcm68::tool
