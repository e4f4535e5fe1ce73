// SPDX-License-Identifier: MIT
// adpcm68 encode / decode: many files, in parallel, with a progress bar.
#pragma once

namespace adpcm68::tool {

int RunEncode(int argc, char** argv);
int RunDecode(int argc, char** argv);

}  // namespace adpcm68::tool
