// SPDX-License-Identifier: MIT
// Preloaded into a program under test to take away what a loaded or small
// machine may refuse, deterministically:
//   ADPCM68_TEST_THREADS=N  pthread_create succeeds N times, then fails
//                           with EAGAIN as when no thread can be had;
//   ADPCM68_TEST_MEMORY=N   operator new and posix_memalign fail for N
//                           bytes or more, as when the memory runs out;
//   ADPCM68_TEST_NEW=N      operator new alone fails for N bytes or more;
//   ADPCM68_TEST_NEW_FROM=N operator new fails from its Nth call on, the
//                           first counted 1, whatever the size, as when a
//                           process reaches its address-space limit;
//   ADPCM68_TEST_NO_TMPFILE=1  open refuses unnamed files (O_TMPFILE) with
//                           EOPNOTSUPP, as some file systems do, and refuses
//                           (EACCES) to create a hidden ".*.tmp" file that
//                           grants its group or others anything, so that a
//                           temporary readable by others even for an
//                           instant shows.
// Unset, each lets every call through.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

unsigned long long Limit(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : ~0ull;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool TooLarge(std::size_t size) {
  static const unsigned long long memory = Limit("ADPCM68_TEST_MEMORY");
  return size >= memory;
}

bool TooLargeForNew(std::size_t size) {
  static const unsigned long long memory = Limit("ADPCM68_TEST_NEW");
  static const unsigned long long from = Limit("ADPCM68_TEST_NEW_FROM");
  static std::atomic<unsigned long long> calls{0};
  if (from != ~0ull && ++calls >= from) return true;
  return size >= memory || TooLarge(size);
}

// Whether `path` names a hidden temporary, ".NAME.SUFFIX.tmp".
bool HiddenTemporary(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const size_t length = std::strlen(name);
  return name[0] == '.' && length > 4 && std::strcmp(name + length - 4, ".tmp") == 0;
}

// Refuses what ADPCM68_TEST_NO_TMPFILE says; -1 with errno set, or 0.
int Refused(const char* path, int flags, mode_t mode) {
  static const bool strict = std::getenv("ADPCM68_TEST_NO_TMPFILE") != nullptr;
  if (!strict) return 0;
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if ((flags & O_CREAT) && (mode & 077) && HiddenTemporary(path)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

template <const char* Name>
int Open(const char* path, int flags, mode_t mode) {
  if (Refused(path, flags, mode) != 0) return -1;
  using OpenFunction = int (*)(const char*, int, ...);
  static const OpenFunction next = Next<OpenFunction>(Name);
  return next(path, flags, mode);
}

constexpr char OpenName[] = "open";
constexpr char Open64Name[] = "open64";

mode_t ModeArgument(int flags, va_list arguments) {
  const bool hasMode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  return hasMode ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open<OpenName>(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return Open<Open64Name>(path, flags, mode);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static std::atomic<unsigned long long> left{Limit("ADPCM68_TEST_THREADS")};
  unsigned long long now = left.load();
  do {
    if (now == 0) return EAGAIN;
  } while (!left.compare_exchange_weak(now, now - 1));
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create create = Next<Create>("pthread_create");
  return create(thread, attributes, start, argument);
}

extern "C" int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
  if (TooLarge(size)) return ENOMEM;
  using Allocate = int (*)(void**, std::size_t, std::size_t);
  static const Allocate allocate = Next<Allocate>("posix_memalign");
  return allocate(memory, alignment, size);
}

void* operator new(std::size_t size) {
  if (TooLargeForNew(size)) throw std::bad_alloc();
  using New = void* (*)(std::size_t);
  static const New allocate = Next<New>("_Znwm");
  return allocate(size);
}
