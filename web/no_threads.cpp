// SPDX-License-Identifier: MIT
// The coding threads' start for WebAssembly, which has no threads here: the
// codec then codes every chunk on the calling thread, as it does wherever a
// thread cannot start, with the same bytes. Linked in place of
// src/codec/thread_start.cpp, whose std::thread would abort the module.
#include <thread>

#include "codec/codec.h"

namespace adpcm68 {

std::thread StartCodingThread(void (*)(const void*, unsigned), const void*, unsigned) noexcept {
  return std::thread();
}

}  // namespace adpcm68
