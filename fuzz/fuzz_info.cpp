// SPDX-License-Identifier: MIT
// info's description of arbitrary bytes: whatever a file holds (a WAV file,
// another container, a stream), info reads it within its bounds and says
// what it is, through the tool's own command on a file in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "info_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What info prints is of no interest here, only that it gets there.
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const int file = memfd_create("info-input", MFD_CLOEXEC);
  if (file < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t wrote = write(file, data + done, size - done);
    if (wrote <= 0) std::abort();
    done += static_cast<size_t>(wrote);
  }
  std::string path = "/proc/self/fd/" + std::to_string(file);
  char* arguments[] = {&path[0], nullptr};  // what follows "adpcm68 info"
  const int exitCode = adpcm68::tool::RunInfo(1, arguments);
  close(file);
  if (exitCode != 0) std::abort();  // a file that can be read is always described
  return 0;
}
