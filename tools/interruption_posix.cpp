// SPDX-License-Identifier: MIT
// POSIX signals: the handler only wakes a watcher thread, which does the
// work outside signal context. If that thread cannot start, the signals keep
// their usual effect.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "files/files.h"
#include "interruption.h"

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

// Sets `action` for signal `number` unless the process was started with it
// ignored: a signal the user set aside stays aside. Returns whether it was
// set; `saved` gets what was there.
bool CatchUnlessIgnored(int number, const struct sigaction& action,
                        struct sigaction* saved = nullptr) {
  struct sigaction current {};
  if (sigaction(number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return false;
  return sigaction(number, &action, saved) == 0;
}

void (*stopRequest)() = nullptr;

void OnStopSignal(int) {
  if (stopRequest) stopRequest();
}

}  // namespace

struct CleanExitOnSignal::State {
  int wake[2] = {-1, -1};
  std::thread watcher;
  bool installed[3] = {};
  struct sigaction saved[3] = {};
  std::mutex mutex;  // guards finish and ending
  std::function<void()> finish;
  bool ending = false;
};

namespace {

// Finishes what is whole, removes the rest and exits; a second caller
// (a signal during an EndNow) waits for the first to exit.
[[noreturn]] void FinishAndExit(CleanExitOnSignal::State& state, int status) {
  // Held to the end: the outputs that now fail only because they are
  // abandoned must not each print an error.
  flockfile(stderr);
  std::unique_lock<std::mutex> lock(state.mutex);
  if (state.ending) {
    for (;;) pause();
  }
  state.ending = true;
  if (state.finish) state.finish();
  AbandonOutputFiles();
  _exit(status);
}

}  // namespace

void CatchStopRequests(void (*request)(), bool cutReads) {
  stopRequest = request;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = cutReads ? 0 : SA_RESTART;
  sigemptyset(&action.sa_mask);
  CatchUnlessIgnored(SIGINT, action);
  CatchUnlessIgnored(SIGTERM, action);
}

void LetOversizedWritesFail() { signal(SIGXFSZ, SIG_IGN); }

CleanExitOnSignal::CleanExitOnSignal() : state_(new State) {
  State& state = *state_;
  if (pipe(state.wake) != 0) return;
  fcntl(state.wake[0], F_SETFD, FD_CLOEXEC);
  fcntl(state.wake[1], F_SETFD, FD_CLOEXEC);
  try {
    state.watcher = std::thread([&state] {
      const int number = WaitForSignal(state.wake[0]);
      if (number != 0) FinishAndExit(state, 128 + number);
    });
  } catch (const std::system_error&) {
    return;
  }
  wakeDescriptor = state.wake[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
    state.installed[i] = CatchUnlessIgnored(Signals[i], action, &state.saved[i]);
}

void CleanExitOnSignal::FinishFirst(std::function<void()> finish) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->finish = std::move(finish);
}

void CleanExitOnSignal::EndNow(int status) { FinishAndExit(*state_, status); }

CleanExitOnSignal::~CleanExitOnSignal() {
  State& state = *state_;
  // Every output is finished or abandoned by now: a signal from here on
  // may end the process as it usually would.
  for (size_t i = 0; i < sizeof Signals / sizeof Signals[0]; ++i)
    if (state.installed[i]) sigaction(Signals[i], &state.saved[i], nullptr);
  wakeDescriptor = -1;
  if (state.watcher.joinable()) {
    const unsigned char stop = 0;
    const ssize_t written = write(state.wake[1], &stop, 1);
    (void)written;
    state.watcher.join();
  }
  for (const int descriptor : state.wake)
    if (descriptor >= 0) close(descriptor);
}

}  // namespace adpcm68::tool
