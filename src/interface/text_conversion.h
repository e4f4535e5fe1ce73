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

// Opens a wide path with the platform's own means.
std::FILE* OpenPlatformWidePath(const ADPCM68Char* wide, size_t length, const char* mode);

}  // namespace adpcm68
