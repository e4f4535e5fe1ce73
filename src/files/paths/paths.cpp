// SPDX-License-Identifier: MIT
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

WidePath::WidePath(const PathChar* wide) : units_(wide, wide + WideLength(wide) + 1) {}

PathChar* WidePath::resize(size_t length) {
  // The extra zero unit closes whatever text the caller writes into the first length units.
  units_.assign(length + 1, 0);
  return units_.data();
}

void WidePath::push_back(PathChar unit) {
  if (units_.empty()) units_.push_back(0);
  // The old closing zero's slot takes the unit: {a, 0} plus b becomes {a, b, 0}.
  units_.back() = unit;
  units_.push_back(0);
}

bool UTF8ToWidePath(const char* utf8, WidePath& wide) {
  wide = WidePath();
  const bool converted = unicode::DecodeUTF8(utf8, [&](char16_t unit) {
    wide.push_back(static_cast<PathChar>(unit));
    return true;
  });
  // Units decoded before the failure are already in wide, so they are dropped.
  if (!converted) wide = WidePath();
  return converted;
}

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

WidePath WideFilePath(const char* path) {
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

std::FILE* OpenWidePathUntruncated(const PathChar* wide, bool exclusive) {
  if (!wide) return nullptr;
  return OpenPlatformWidePathUntruncated(wide, WideLength(wide), exclusive);
}

std::FILE* OpenUTF8PathUntruncated(const char* utf8, bool exclusive) {
  if (!utf8) return nullptr;
  return OpenPlatformUTF8PathUntruncated(utf8, exclusive);
}

bool WidePathExists(const PathChar* wide) {
  // Null counts as existing here, whereas removing or truncating null reports failure.
  return !wide || PlatformWidePathExists(wide, WideLength(wide));
}

bool RemoveWidePath(const PathChar* wide) {
  return wide && RemovePlatformWidePath(wide, WideLength(wide));
}

bool TruncateWidePath(const PathChar* wide, uint64_t size) {
  return wide && TruncatePlatformWidePath(wide, WideLength(wide), size);
}

bool WidePathLeadsTo(const PathChar* wide, std::FILE* file) {
  return !wide || !file || PlatformWidePathLeadsTo(wide, WideLength(wide), file);
}

std::string CurrentNameOf(std::FILE* file) { return file ? PlatformCurrentNameOf(file) : ""; }

}  // namespace adpcm68
