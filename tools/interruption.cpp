#include "interruption.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "files/files.h"

namespace adpcm68::tool {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the watcher's pipe, for the handler.
volatile sig_atomic_t wakeDescriptor = -1;

void OnSignal(int number) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (wakeDescriptor >= 0) {
    const ssize_t written = write(wakeDescriptor, &byte, 1);
    (void)written;
  }
  errno = savedErrno;
}

// Returns the signal that arrived, or 0 when asked to stop.
int WaitForSignal(int descriptor) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = read(descriptor, &byte, 1);
    if (got == 1) return byte;
    if (got == 0 || errno != EINTR) return 0;
  }
}

}  // namespace

bool CatchUnlessIgnored(int number, const struct sigaction& action, struct sigaction* saved) {
  struct sigaction current {};
  if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return false;
  return sigaction(number, &action, saved) == 0;
}

CleanExitOnSignal::CleanExitOnSignal() {
  if (pipe(wake_) != 0) return;
  fcntl(wake_[0], F_SETFD, FD_CLOEXEC);
  fcntl(wake_[1], F_SETFD, FD_CLOEXEC);
  try {
    watcher_ = std::thread([descriptor = wake_[0]] {
      const int number = WaitForSignal(descriptor);
      if (number == 0) return;
      // Held to the end: the outputs that now fail only because they are
      // abandoned must not each print an error.
      flockfile(stderr);
      AbandonOutputFiles();
      _exit(128 + number);
    });
  } catch (const std::system_error&) {
    return;
  }
  wakeDescriptor = wake_[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
    installed_[i] = CatchUnlessIgnored(Signals[i], action, &saved_[i]);
}

CleanExitOnSignal::~CleanExitOnSignal() {
  // Every output is finished or abandoned by now: a signal from here on
  // may end the process as it usually would.
  for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
    if (installed_[i]) sigaction(Signals[i], &saved_[i], nullptr);
  wakeDescriptor = -1;
  if (watcher_.joinable()) {
    const unsigned char stop = 0;
    const ssize_t written = write(wake_[1], &stop, 1);
    (void)written;
    watcher_.join();
  }
  for (const int descriptor : wake_)
    if (descriptor >= 0) close(descriptor);
}

}  // namespace adpcm68::tool
