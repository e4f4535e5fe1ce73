// SPDX-License-Identifier: MIT
// Linked into a test program, this StartCodingThread keeps the library's
// own out of it (the linker takes no archive member for a symbol already
// defined), so the tests can make thread starts fail.
#include "thread_start_failure.h"

#include <atomic>

#include "codec/codec.h"

namespace adpcm68 {

namespace {

std::atomic<bool (*)(unsigned)> StartFails{nullptr};

}  // namespace

void test::FailThreadStarts(bool (*fails)(unsigned chunk)) { StartFails = fails; }

std::thread StartCodingThread(void (*run)(const void* work, unsigned chunk), const void* work,
                              unsigned chunk) noexcept {
  bool (*fails)(unsigned) = StartFails.load();
  if (fails && fails(chunk)) return std::thread();
  try {
    return std::thread(run, work, chunk);
  } catch (...) {
    return std::thread();
  }
}

}  // namespace adpcm68
