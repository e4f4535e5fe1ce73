// SPDX-License-Identifier: MIT
#pragma once

namespace adpcm68::tool {

// adpcm68 play [OPTIONS] FILE...
int RunPlay(int argc, char** argv);

}  // namespace adpcm68::tool
