// The library's boundary: wide paths in, multibyte paths for the file
// conversions, and the wide-path file open the recorder uses.
#pragma once

#include <cstdio>

#include "adpcm68.h"

namespace adpcm68 {

constexpr int PathBufferSize = 200;

// Leaves the multibyte form of `wide` in `buffer`. False, with nothing to
// open, for a null path, an unpaired surrogate, a character the platform's
// encoding cannot hold, or a form longer than 199 bytes: a shortened path
// would name another file.
bool PathToMultiByte(const ADPCM68Char* wide, char (&buffer)[PathBufferSize]);

// Opens a wide path with no length limit; null on any failure.
std::FILE* OpenWidePath(const ADPCM68Char* wide, const char* mode);

}  // namespace adpcm68
