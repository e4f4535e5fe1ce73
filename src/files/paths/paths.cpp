#include "paths.h"

#include <cerrno>

#include "platform_paths.h"

namespace adpcm68 {

namespace {

size_t WideLength(const PathChar* wide) {
  size_t length = 0;
  while (wide[length] != 0) ++length;
  return length;
}

}  // namespace

bool PathToMultiByte(const PathChar* wide, char (&buffer)[PathBufferSize]) {
  buffer[0] = '\0';
  if (!wide) return false;
  return WideToMultiByte(wide, WideLength(wide), buffer) >= 0;
}

std::FILE* OpenFilePath(const char* path, const char* mode) {
  if (!path) {
    errno = ENOENT;
    return nullptr;
  }
  return OpenPlatformFilePath(path, mode);
}

std::basic_string<PathChar> WideFilePath(const char* path) {
  if (!path) return {};
  try {
    return PlatformWideFilePath(path);
  } catch (...) {
    return {};
  }
}

std::FILE* OpenWidePath(const PathChar* wide, const char* mode) {
  if (!wide) return nullptr;
  return OpenPlatformWidePath(wide, WideLength(wide), mode);
}

std::FILE* OpenUTF8Path(const char* utf8, const char* mode) {
  if (!utf8) return nullptr;
  return OpenPlatformUTF8Path(utf8, mode);
}

bool WidePathExists(const PathChar* wide) {
  return !wide || PlatformWidePathExists(wide, WideLength(wide));
}

bool RemoveWidePath(const PathChar* wide) {
  return wide && RemovePlatformWidePath(wide, WideLength(wide));
}

bool TruncateWidePath(const PathChar* wide, uint64_t size) {
  return wide && TruncatePlatformWidePath(wide, WideLength(wide), size);
}

}  // namespace adpcm68
