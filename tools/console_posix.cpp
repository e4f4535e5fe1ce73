// SPDX-License-Identifier: MIT
// A POSIX terminal takes the UTF-8 bytes as they are.
#include <unistd.h>

#include "console.h"

namespace adpcm68::tool {

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsTerminal(int descriptor) { return isatty(descriptor) != 0; }

}  // namespace adpcm68::tool
