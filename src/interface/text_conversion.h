// The platform's wide-to-multibyte path conversion, one implementation per
// platform.
#pragma once

#include <cstddef>
#include <cstdio>

#include "adpcm68.h"

namespace adpcm68 {

// Converts `length` units of `wide` (no terminator) into at most `capacity`
// bytes at `out`, NUL-terminated. Returns the byte count without the NUL, or
// -1 when the text cannot be converted exactly or does not fit.
long WideToMultiByte(const ADPCM68Char* wide, size_t length, char* out, size_t capacity);

// Open a wide or a UTF-8 path with the platform's own means; 'x' in the
// mode asks for a new file.
std::FILE* OpenPlatformWidePath(const ADPCM68Char* wide, size_t length, const char* mode);
std::FILE* OpenPlatformUTF8Path(const char* utf8, const char* mode);

}  // namespace adpcm68
