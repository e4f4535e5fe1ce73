// SPDX-License-Identifier: MIT
// adpcm68 compare: how far one WAV file is from another, in numbers and,
// with --plot, in a picture.
#pragma once

namespace adpcm68::tool {

int RunCompare(int argc, char** argv);

}  // namespace adpcm68::tool
