// SPDX-License-Identifier: MIT
// adpcm68 record: the default audio input into a WAV file.
#pragma once

namespace adpcm68::tool {

int RunRecord(int argc, char** argv);

}  // namespace adpcm68::tool
