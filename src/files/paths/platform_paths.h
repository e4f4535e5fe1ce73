// SPDX-License-Identifier: MIT
// The platform's wide-to-multibyte path conversion and the file operations
// on wide paths, one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "paths.h"

namespace adpcm68 {

// Converts `length` units of `wide` (no terminator) into the files layer's
// form at `out`, NUL-terminated. Returns the byte count without the NUL, or
// -1 when the text cannot be converted exactly or its multibyte form is
// longer than PathLimitBytes.
long WideToMultiByte(const PathChar* wide, size_t length, char (&out)[PathBufferSize]);

// OpenFilePath and WideFilePath, as the platform names files.
std::FILE* OpenPlatformFilePath(const char* path, const char* mode);
WidePath PlatformWideFilePath(const char* path);

// Opens a wide path with the platform's own means.
std::FILE* OpenPlatformWidePath(const PathChar* wide, size_t length, const char* mode);
// The same, and a UTF-8 path, for writing without emptying the file (OpenWidePathUntruncated).
std::FILE* OpenPlatformWidePathUntruncated(const PathChar* wide, size_t length, bool exclusive);
std::FILE* OpenPlatformUTF8PathUntruncated(const char* utf8, bool exclusive);

// Whether anything, a dangling link included, is at a wide path; true when
// that cannot be told.
bool PlatformWidePathExists(const PathChar* wide, size_t length);

// Removes the file at a wide path; false when it could not.
bool RemovePlatformWidePath(const PathChar* wide, size_t length);

// Cuts the file at a wide path to `size` bytes; false when it could not.
bool TruncatePlatformWidePath(const PathChar* wide, size_t length, uint64_t size);

// WidePathLeadsTo and CurrentNameOf, by the platform's file identities.
bool PlatformWidePathLeadsTo(const PathChar* wide, size_t length, std::FILE* file);
std::string PlatformCurrentNameOf(std::FILE* file);

}  // namespace adpcm68
