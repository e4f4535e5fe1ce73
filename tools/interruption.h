// SPDX-License-Identifier: MIT
// Ending the tool on a stop request (Ctrl-C and the like) without leaving
// partial files, one implementation per platform: SIGINT, SIGTERM and SIGHUP
// on POSIX; Ctrl-C, Ctrl-Break and closing the console on Windows.
#pragma once

#include <functional>
#include <memory>

namespace adpcm68::tool {

// While one lives, a stop request ends the process the way a batch must
// end: what is finished is finished first (FinishFirst), the temporary
// files of the outputs not yet finished are removed, then
// the process exits with 128 + the signal's number (130 for Ctrl-C; 130 for
// every request on Windows), saying nothing more on stderr. A request the
// process was started with ignored (nohup, a script's background job, a
// console group that ignores Ctrl-C) stays ignored.
class CleanExitOnSignal {
 public:
  CleanExitOnSignal();
  ~CleanExitOnSignal();
  CleanExitOnSignal(const CleanExitOnSignal&) = delete;
  CleanExitOnSignal& operator=(const CleanExitOnSignal&) = delete;

  // Called on a stop request before anything is removed, to finish the
  // outputs that are whole (a batch's held ones); it must print nothing
  // and throw nothing.
  void FinishFirst(std::function<void()> finish);
  // Ends the process now as a stop request would, with `status`: for a
  // failure the command cannot go on from (memory that cannot be had).
  [[noreturn]] void EndNow(int status);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// From now on a stop request (SIGINT and SIGTERM; on Windows Ctrl-C,
// Ctrl-Break and closing the console) calls `request`, for a command that
// stops in its own time; `request` may only set a lock-free flag. Where the
// process was started with a request ignored, it stays ignored.
// `cutReads`: a read from a pipe in progress is cut short too (on POSIX).
// Closing a Windows console ends the process once the handler returns: the
// handler waits for the command to end first, a few seconds at most.
void CatchStopRequests(void (*request)(), bool cutReads);

// Lets a write past the file-size limit fail (EFBIG), to be reported and
// cleaned up, instead of ending the process with a temporary file left
// behind (SIGXFSZ). Windows has no such signal.
void LetOversizedWritesFail();

}  // namespace adpcm68::tool
