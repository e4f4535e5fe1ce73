// The library's boundary: wide paths in, multibyte paths for the file
// conversions, the file opens the recorder uses, and the conversion between
// UTF-8 and UTF-16 that the tool, the tests and the benchmarks share, and
// the wide-path file operations the recorder uses.
#pragma once

#include <cstdint>
#include <cstdio>

#include "adpcm68.h"
#include "unicode.h"

namespace adpcm68 {

constexpr int PathBufferSize = 200;

// Leaves the multibyte form of `wide` in `buffer`. False, with nothing to
// open, for a null path, an unpaired surrogate, a character the platform's
// encoding cannot hold, or a form longer than 199 bytes: a shortened path
// would name another file.
bool PathToMultiByte(const ADPCM68Char* wide, char (&buffer)[PathBufferSize]);

// Opens a wide path with no length limit; null on any failure. A mode with
// 'x' creates the file and fails with EEXIST if something is there.
std::FILE* OpenWidePath(const ADPCM68Char* wide, const char* mode);

// The same for a UTF-8 path, as a command line gives it; null, with errno
// left alone, when it is not well-formed UTF-8 (see unicode.h).
std::FILE* OpenUTF8Path(const char* utf8, const char* mode);

// Whether anything, a dangling link included, is at a wide path; true when
// that cannot be told, so that a caller removes only what it surely made.
bool WidePathExists(const ADPCM68Char* wide);

// Removes the file at a wide path; false when it could not.
bool RemoveWidePath(const ADPCM68Char* wide);

// Cuts the file at a wide path to `size` bytes; false when it could not.
bool TruncateWidePath(const ADPCM68Char* wide, uint64_t size);

}  // namespace adpcm68
