// SPDX-License-Identifier: MIT
// The coding threads' start (the parallel coders' and the search's), alone in
// its file: a test program links its own definition instead, and this one
// then stays out of it.
#include <thread>

#include "codec.h"

namespace adpcm68 {

std::thread StartCodingThread(void (*run)(const void* work, unsigned chunk), const void* work,
                              unsigned chunk) noexcept {
  try {
    return std::thread(run, work, chunk);
  } catch (...) {  // std::system_error, or std::bad_alloc for its state
    return std::thread();
  }
}

}  // namespace adpcm68
