// POSIX systems name files by bytes; this library's byte form is UTF-8.
#include <string>

#include "text_conversion.h"
#include "unicode.h"

namespace adpcm68 {

long WideToMultiByte(const ADPCM68Char* wide, size_t length, char* out, size_t capacity) {
  if (capacity == 0) return -1;
  size_t used = 0;
  const bool converted = unicode::EncodeUTF8(wide, length, [&](char byte) {
    if (used + 1 >= capacity) return false;  // keep room for the terminator
    out[used++] = byte;
    return true;
  });
  out[converted ? used : 0] = '\0';
  return converted ? static_cast<long>(used) : -1;
}

std::FILE* OpenPlatformWidePath(const ADPCM68Char* wide, size_t length, const char* mode) {
  std::string path;
  path.reserve(length * 3);
  const bool converted = unicode::EncodeUTF8(wide, length, [&](char byte) {
    path.push_back(byte);
    return true;
  });
  return converted ? std::fopen(path.c_str(), mode) : nullptr;
}

// The name is already the file system's own: it is only checked, so that a
// loosely decoded name never opens another file.
std::FILE* OpenPlatformUTF8Path(const char* utf8, const char* mode) {
  const bool wellFormed = unicode::DecodeUTF8(utf8, [](char16_t) { return true; });
  return wellFormed ? std::fopen(utf8, mode) : nullptr;
}

}  // namespace adpcm68
