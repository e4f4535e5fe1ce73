// POSIX systems name files by bytes; this library's byte form is UTF-8.
#include <string>

#include "text_conversion.h"

namespace adpcm68 {

namespace {

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls emit(byte) for the UTF-8 form of the UTF-16 text; false on an
// unpaired surrogate.
template <typename Emit>
bool EncodeUTF8(const ADPCM68Char* wide, size_t length, Emit emit) {
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = static_cast<uint16_t>(wide[i]);
    if (IsHighSurrogate(code)) {
      if (i + 1 == length || !IsLowSurrogate(static_cast<uint16_t>(wide[i + 1]))) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint16_t>(wide[++i]) - 0xDC00);
    } else if (IsLowSurrogate(code)) {
      return false;
    }
    bool fits;
    if (code < 0x80) {
      fits = emit(code);
    } else if (code < 0x800) {
      fits = emit(0xC0 | code >> 6) && emit(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      fits =
          emit(0xE0 | code >> 12) && emit(0x80 | (code >> 6 & 0x3F)) && emit(0x80 | (code & 0x3F));
    } else {
      fits = emit(0xF0 | code >> 18) && emit(0x80 | (code >> 12 & 0x3F)) &&
             emit(0x80 | (code >> 6 & 0x3F)) && emit(0x80 | (code & 0x3F));
    }
    if (!fits) return false;
  }
  return true;
}

}  // namespace

long WideToMultiByte(const ADPCM68Char* wide, size_t length, char* out, size_t capacity) {
  if (capacity == 0) return -1;
  size_t used = 0;
  const bool converted = EncodeUTF8(wide, length, [&](uint32_t byte) {
    if (used + 1 >= capacity) return false;  // keep room for the terminator
    out[used++] = static_cast<char>(byte);
    return true;
  });
  out[converted ? used : 0] = '\0';
  return converted ? static_cast<long>(used) : -1;
}

std::FILE* OpenPlatformWidePath(const ADPCM68Char* wide, size_t length, const char* mode) {
  std::string path;
  path.reserve(length * 3);
  const bool converted = EncodeUTF8(wide, length, [&](uint32_t byte) {
    path.push_back(static_cast<char>(byte));
    return true;
  });
  return converted ? std::fopen(path.c_str(), mode) : nullptr;
}

}  // namespace adpcm68
