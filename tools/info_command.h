// SPDX-License-Identifier: MIT
// adpcm68 info: what a file holds, read by the library's own reader.
#pragma once

namespace adpcm68::tool {

int RunInfo(int argc, char** argv);

}  // namespace adpcm68::tool
