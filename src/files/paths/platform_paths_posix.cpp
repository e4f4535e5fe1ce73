// SPDX-License-Identifier: MIT
// POSIX systems name files by bytes; this library's byte form is UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform_paths.h"
#include "unicode.h"

namespace adpcm68 {

namespace {

// Opens for writing without O_TRUNC; not inherited by programs the host
// starts, which would hold a lock taken on it past the host's close.
std::FILE* OpenUntruncated(const char* path, bool exclusive) {
  const int descriptor =
      open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* file = fdopen(descriptor, "wb");  // fdopen empties nothing
  if (!file) {
    const int error = errno;
    close(descriptor);
    errno = error;
  }
  return file;
}

// The UTF-8 form of a wide path; false when it has none or memory runs out.
bool BytePath(const PathChar* wide, size_t length, std::string& path) {
  try {
    path.reserve(length * 3);
    return unicode::EncodeUTF8(wide, length, [&](char byte) {
      path.push_back(byte);
      return true;
    });
  } catch (...) {
    return false;
  }
}

}  // namespace

long WideToMultiByte(const PathChar* wide, size_t length, char (&out)[PathBufferSize]) {
  constexpr size_t capacity = PathLimitBytes + 1;
  size_t used = 0;
  const bool converted = unicode::EncodeUTF8(wide, length, [&](char byte) {
    if (used + 1 >= capacity) return false;  // keep room for the terminator
    out[used++] = byte;
    return true;
  });
  out[converted ? used : 0] = '\0';
  return converted ? static_cast<long>(used) : -1;
}

std::FILE* OpenPlatformWidePath(const PathChar* wide, size_t length, const char* mode) {
  std::string path;
  return BytePath(wide, length, path) ? std::fopen(path.c_str(), mode) : nullptr;
}

std::FILE* OpenPlatformWidePathUntruncated(const PathChar* wide, size_t length, bool exclusive) {
  std::string path;
  return BytePath(wide, length, path) ? OpenUntruncated(path.c_str(), exclusive) : nullptr;
}

bool PlatformWidePathExists(const PathChar* wide, size_t length) {
  std::string path;
  if (!BytePath(wide, length, path)) return true;
  struct stat status;
  return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

bool RemovePlatformWidePath(const PathChar* wide, size_t length) {
  std::string path;
  return BytePath(wide, length, path) && unlink(path.c_str()) == 0;
}

bool TruncatePlatformWidePath(const PathChar* wide, size_t length, uint64_t size) {
  std::string path;
  return BytePath(wide, length, path) && size <= uint64_t{INT64_MAX} &&
         truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

std::FILE* OpenPlatformFilePath(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

WidePath PlatformWideFilePath(const char* path) {
  WidePath wide;
  UTF8ToWidePath(path, wide);
  return wide;
}

// The name is already the file system's own: it is only checked, so that a
// loosely decoded name never opens another file.
std::FILE* OpenPlatformUTF8PathUntruncated(const char* utf8, bool exclusive) {
  const bool wellFormed = unicode::DecodeUTF8(utf8, [](char16_t) { return true; });
  return wellFormed ? OpenUntruncated(utf8, exclusive) : nullptr;
}

bool PlatformWidePathLeadsTo(const PathChar* wide, size_t length, std::FILE* file) {
  std::string path;
  if (!BytePath(wide, length, path)) return true;
  struct stat named {
  }, open{};
  if (fstat(fileno(file), &open) != 0) return true;
  if (stat(path.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// The name the system keeps for the descriptor, where it has one; a
// removed file has none.
std::string PlatformCurrentNameOf(std::FILE* file) {
  struct stat open {};
  if (fstat(fileno(file), &open) != 0 || open.st_nlink == 0) return "";
  try {
    const std::string link = "/proc/self/fd/" + std::to_string(fileno(file));
    std::string name(4096, '\0');
    const ssize_t length = readlink(link.c_str(), &name[0], name.size());
    if (length <= 0 || static_cast<size_t>(length) >= name.size()) return "";
    name.resize(static_cast<size_t>(length));
    struct stat named {};
    if (stat(name.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
        named.st_ino != open.st_ino)
      return "";
    return name;
  } catch (...) {
    return "";
  }
}

}  // namespace adpcm68
