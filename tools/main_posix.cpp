// SPDX-License-Identifier: MIT
// The arguments are the system's bytes, used as they are.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "entry.h"

namespace {

// A standard descriptor the tool was started without (`<&-`) is held by
// /dev/null, opened so that any use of it fails. Left free, its number
// would go to the first file or pipe the tool opens, and standard input
// would read that: the signal watcher's own pipe, which never ends and
// takes the wake-up meant for the watcher.
void HoldClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != descriptor) {
      dup2(held, descriptor);
      close(held);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardDescriptors();
  return adpcm68::tool::RunTool(argc, argv);
}
