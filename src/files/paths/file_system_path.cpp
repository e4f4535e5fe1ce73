// SPDX-License-Identifier: MIT
// Apart from the rest of the paths, so that a program that does not use
// std::filesystem (the DLL) links none of it.
#include "paths.h"

namespace adpcm68 {

// Windows' std::filesystem names files in UTF-16, POSIX's in bytes.
std::filesystem::path FileSystemPath(const char* path) {
  if (!path) return {};
  try {
    if constexpr (sizeof(std::filesystem::path::value_type) == 1) {
      return path;
    } else {
      const WidePath wide = WideFilePath(path);
      return std::filesystem::path(wide.c_str(), wide.c_str() + wide.size());
    }
  } catch (...) {
    return {};
  }
}

}  // namespace adpcm68
