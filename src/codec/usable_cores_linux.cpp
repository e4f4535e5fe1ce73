// SPDX-License-Identifier: MIT
// The usable cores on Linux: the process's CPU affinity, which taskset and
// a container's cpuset narrow, where hardware_concurrency counts every core
// of the machine.
#include <sched.h>

#include <thread>

#include "codec.h"

namespace adpcm68 {

unsigned UsableCores() noexcept {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // A mask wider than cpu_set_t (over 1024 cores), or none to be had.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores ? cores : 1;
}

}  // namespace adpcm68
