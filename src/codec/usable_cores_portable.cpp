// SPDX-License-Identifier: MIT
// The usable cores where the system tells no affinity: every core.
#include <thread>

#include "codec.h"

namespace adpcm68 {

unsigned UsableCores() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace adpcm68
