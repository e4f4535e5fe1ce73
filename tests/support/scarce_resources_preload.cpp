// Preloaded into a program under test to take away what a loaded or small
// machine may refuse, deterministically:
//   ADPCM68_TEST_THREADS=N  pthread_create succeeds N times, then fails
//                           with EAGAIN as when no thread can be had;
//   ADPCM68_TEST_MEMORY=N   operator new and posix_memalign fail for N
//                           bytes or more, as when the memory runs out;
//   ADPCM68_TEST_NEW=N      operator new alone fails for N bytes or more.
// Unset, each lets every call through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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
  return size >= memory || TooLarge(size);
}

}  // namespace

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
