// SPDX-License-Identifier: MIT
#include "console.h"

#include <cstdarg>
#include <vector>

namespace adpcm68::tool {

void Print(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  // The first vsnprintf uses up `arguments`, so a second pass needs its own copy, which each way
  // out must end.
  va_copy(again, arguments);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The length leaves out the closing null, so at most 511 characters fit.
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    Write(stream, std::string(small, static_cast<size_t>(length)));
    return;
  }
  std::vector<char> large(static_cast<size_t>(length) + 1);
  std::vsnprintf(large.data(), large.size(), format, again);
  va_end(again);
  Write(stream, std::string(large.data(), static_cast<size_t>(length)));
}

}  // namespace adpcm68::tool
