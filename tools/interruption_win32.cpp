// SPDX-License-Identifier: MIT
// Windows console control events: Ctrl-C, Ctrl-Break and closing the console
// (and logging off or shutting down) call a handler on a thread of their
// own, where the work can be done at once. A console group started with
// Ctrl-C ignored (CREATE_NEW_PROCESS_GROUP, start /b) gets no Ctrl-C event,
// so it stays ignored.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "files/files.h"
#include "interruption.h"

namespace adpcm68::tool {

namespace {

constexpr UINT ExitInterrupted = 130;
// The system ends a process whose console is closed once its handler
// returns, or after about five seconds: the command gets most of them.
constexpr DWORD CloseWaitMilliseconds = 4500;

// What the live CleanExitOnSignal finishes first; guarded by its mutex.
std::mutex finishMutex;
std::function<void()> finishFirst;
bool ending = false;

[[noreturn]] void FinishAndExit(UINT status) {
  // Held to the end: the outputs that now fail only because they are
  // abandoned must not each print an error.
  _lock_file(stderr);
  std::unique_lock<std::mutex> lock(finishMutex);
  if (ending) {
    for (;;) Sleep(INFINITE);
  }
  ending = true;
  if (finishFirst) finishFirst();
  AbandonOutputFiles();
  TerminateProcess(GetCurrentProcess(), status);
  for (;;) Sleep(INFINITE);
}

BOOL WINAPI RemoveUnfinishedOutputsAndExit(DWORD) { FinishAndExit(ExitInterrupted); }

std::atomic<void (*)()> stopRequest{nullptr};

BOOL WINAPI RequestStop(DWORD event) {
  void (*request)() = stopRequest.load();
  if (!request) return FALSE;
  request();
  // Returning ends the process at once after these events.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(CloseWaitMilliseconds);
  return TRUE;
}

}  // namespace

struct CleanExitOnSignal::State {
  bool installed = false;
};

CleanExitOnSignal::CleanExitOnSignal() : state_(new State) {
  state_->installed = SetConsoleCtrlHandler(RemoveUnfinishedOutputsAndExit, TRUE) != 0;
}

void CleanExitOnSignal::FinishFirst(std::function<void()> finish) {
  std::lock_guard<std::mutex> lock(finishMutex);
  finishFirst = std::move(finish);
}

void CleanExitOnSignal::EndNow(int status) { FinishAndExit(static_cast<UINT>(status)); }

// Every output is finished or abandoned by now.
CleanExitOnSignal::~CleanExitOnSignal() {
  if (state_->installed) SetConsoleCtrlHandler(RemoveUnfinishedOutputsAndExit, FALSE);
  std::lock_guard<std::mutex> lock(finishMutex);
  finishFirst = nullptr;
}

void CatchStopRequests(void (*request)(), bool) {
  stopRequest.store(request);
  SetConsoleCtrlHandler(RequestStop, TRUE);
}

void LetOversizedWritesFail() {}

}  // namespace adpcm68::tool
