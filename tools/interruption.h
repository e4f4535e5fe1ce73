// Ending a batch of conversions on a signal without leaving partial files.
#pragma once

#include <signal.h>

#include <thread>

namespace adpcm68::tool {

// Sets `action` for signal `number` unless the process was started with it
// ignored (nohup, a script's background job): a signal the user set aside
// stays aside. Returns whether it was set; `saved` gets what was there.
bool CatchUnlessIgnored(int number, const struct sigaction& action,
                        struct sigaction* saved = nullptr);

// While one lives, SIGINT, SIGTERM and SIGHUP end the process the way a
// batch must end: the temporary files of the outputs not yet finished are
// removed, then the process exits with 128 + the signal's number (130 for
// Ctrl-C), saying nothing more on stderr. The handler only wakes a watcher thread, which does the
// work outside signal context. If that thread cannot start, the signals keep their usual effect.
class CleanExitOnSignal {
 public:
  CleanExitOnSignal();
  ~CleanExitOnSignal();
  CleanExitOnSignal(const CleanExitOnSignal&) = delete;
  CleanExitOnSignal& operator=(const CleanExitOnSignal&) = delete;

 private:
  int wake_[2] = {-1, -1};
  std::thread watcher_;
  bool installed_[3] = {};
  struct sigaction saved_[3] = {};
};

}  // namespace adpcm68::tool
