// SPDX-License-Identifier: MIT
// POSIX names: descriptors under /dev/fd and /proc/self/fd, symbolic links,
// and files told apart by device and inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli.h"
#include "file_names.h"

namespace adpcm68::tool {

// Turns names into what they refer to: an open descriptor to write through, or a key that two
// paths to one file share. Callers pass StreamThrough only a number that DescriptorNamed accepted,
// and compare WhereOnDisk's keys as plain strings. Nothing here creates or changes a file.
int DescriptorNamed(const std::string& name) {
  int descriptor = -1;
  if (name == "/dev/stdout") descriptor = STDOUT_FILENO;
  if (name == "/dev/stderr") descriptor = STDERR_FILENO;
  for (const char* folder : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t length = std::strlen(folder);
    unsigned long long number = 0;
    if (name.compare(0, length, folder) == 0 &&
        ParseDecimal(name.c_str() + length, 0, 1 << 20, number))
      descriptor = static_cast<int>(number);
  }
  if (descriptor < 0) return -1;
  // Fails for a number that is not open, which then gives -1 just as a read-only descriptor does.
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? descriptor : -1;
}

std::FILE* StreamThrough(int descriptor) {
  // Closing the stream closes only this copy; the caller's descriptor stays open.
  const int copy = dup(descriptor);
  std::FILE* stream = copy >= 0 ? fdopen(copy, "wb") : nullptr;
  if (!stream && copy >= 0) {
    // close may overwrite the errno that fdopen left for the caller.
    const int error = errno;
    close(copy);
    errno = error;
  }
  return stream;
}

std::string WhereOnDisk(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // One link per pass; the limit ends a cycle of links.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    // st_size can be 0 for links under /proc, hence the spare room; a full buffer may hold a
    // cut-off target.
    std::vector<char> target(static_cast<size_t>(status.st_size) + 256);
    const ssize_t got = readlink(path.c_str(), target.data(), target.size());
    if (got <= 0 || static_cast<size_t>(got) == target.size()) break;
    const std::string link(target.data(), static_cast<size_t>(got));
    const size_t slash = path.rfind('/');
    // A relative target counts from the link's folder: /a/b pointing at c becomes /a/c.
    path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat status {};
  // Only the folder must exist, so an output not yet created gets a key too.
  if (name != "." && name != ".." && stat(folder.c_str(), &status) == 0)
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "/" + name;
  std::error_code error;
  return "=" + std::filesystem::absolute(path, error).lexically_normal().string();
}

}  // namespace adpcm68::tool
