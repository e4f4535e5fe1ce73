// Windows names files in UTF-16 and gives byte paths in the ANSI code page.
#include <windows.h>

#include <string>

#include "text_conversion.h"

namespace adpcm68 {

// A character the code page cannot hold would be replaced by a default one,
// naming another file; such a path is refused instead.
long WideToMultiByte(const ADPCM68Char* wide, size_t length, char* out, size_t capacity) {
  if (capacity == 0) return -1;
  out[0] = '\0';
  if (length == 0) return 0;
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int written = WideCharToMultiByte(
      CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length),
      out, static_cast<int>(capacity - 1), nullptr, utf8 ? nullptr : &usedDefault);
  if (written <= 0 || usedDefault) {
    out[0] = '\0';
    return -1;
  }
  out[written] = '\0';
  return written;
}

std::FILE* OpenPlatformWidePath(const ADPCM68Char* wide, size_t, const char* mode) {
  std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(wide, wideMode.c_str());
}

}  // namespace adpcm68
