// SPDX-License-Identifier: MIT
// Preloaded into a program under test to record, in order, what reaches the
// device and what is given a name: each line of the file that
// ADPCM68_TEST_FLUSH_LOG names is one call that succeeded,
//   open DEV:INO     a temporary created (O_TMPFILE, or O_CREAT | O_EXCL)
//   fsync DEV:INO    a file's bytes flushed (fsync, fdatasync)
//   syncfs DEV       a whole file system flushed
//   place DEV:INO    a file given a name (linkat, link, rename, renameat,
//                    renameat2), logged just before the call
// so that a test can check that no output is named before it is whole on
// the device. Unset, it records nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);

std::mutex logMutex;

// The log's descriptor, opened through the real open on first use; -1
// where no log is asked for.
int LogDescriptor() {
  static const int descriptor = [] {
    const char* path = std::getenv("ADPCM68_TEST_FLUSH_LOG");
    if (!path || !*path) return -1;
    static const OpenFunction open = Next<OpenFunction>("open");
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return descriptor;
}

void Log(const char* what, const struct stat& status, bool withInode = true) {
  const int descriptor = LogDescriptor();
  if (descriptor < 0) return;
  char line[96];
  const int length = withInode ? std::snprintf(line, sizeof line, "%s %llu:%llu\n", what,
                                               static_cast<unsigned long long>(status.st_dev),
                                               static_cast<unsigned long long>(status.st_ino))
                               : std::snprintf(line, sizeof line, "%s %llu\n", what,
                                               static_cast<unsigned long long>(status.st_dev));
  std::lock_guard<std::mutex> lock(logMutex);
  const ssize_t written = write(descriptor, line, static_cast<size_t>(length));
  (void)written;
}

void LogDescriptorFile(const char* what, int descriptor, bool withInode = true) {
  struct stat status {};
  if (fstat(descriptor, &status) == 0) Log(what, status, withInode);
}

void LogPath(const char* what, int folder, const char* path, int flags) {
  struct stat status {};
  if (fstatat(folder, path, &status, flags) == 0) Log(what, status);
}

bool CreatesTemporary(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE || ((flags & O_CREAT) && (flags & O_EXCL));
}

mode_t ModeArgument(int flags, va_list arguments) {
  const bool hasMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  return hasMode ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

int Opened(int descriptor, int flags) {
  if (descriptor >= 0 && CreatesTemporary(flags)) LogDescriptorFile("open", descriptor);
  return descriptor;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  static const OpenFunction next = Next<OpenFunction>("open");
  return Opened(next(path, flags, mode), flags);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  static const OpenFunction next = Next<OpenFunction>("open64");
  return Opened(next(path, flags, mode), flags);
}

extern "C" int fsync(int descriptor) {
  static const auto next = Next<int (*)(int)>("fsync");
  const int result = next(descriptor);
  if (result == 0) LogDescriptorFile("fsync", descriptor);
  return result;
}

extern "C" int fdatasync(int descriptor) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  const int result = next(descriptor);
  if (result == 0) LogDescriptorFile("fsync", descriptor);
  return result;
}

extern "C" int syncfs(int descriptor) {
  static const auto next = Next<int (*)(int)>("syncfs");
  const int result = next(descriptor);
  if (result == 0) LogDescriptorFile("syncfs", descriptor, false);
  return result;
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if (flags & AT_EMPTY_PATH && from[0] == 0)
    LogDescriptorFile("place", fromFolder);
  else
    LogPath("place", fromFolder, from, flags & AT_SYMLINK_FOLLOW ? 0 : AT_SYMLINK_NOFOLLOW);
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return next(fromFolder, from, toFolder, to, flags);
}

extern "C" int link(const char* from, const char* to) {
  LogPath("place", AT_FDCWD, from, AT_SYMLINK_NOFOLLOW);
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  return next(from, to);
}

extern "C" int rename(const char* from, const char* to) {
  LogPath("place", AT_FDCWD, from, AT_SYMLINK_NOFOLLOW);
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  return next(from, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  LogPath("place", fromFolder, from, AT_SYMLINK_NOFOLLOW);
  static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return next(fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
  LogPath("place", fromFolder, from, AT_SYMLINK_NOFOLLOW);
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return next(fromFolder, from, toFolder, to, flags);
}
