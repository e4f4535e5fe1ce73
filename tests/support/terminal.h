// SPDX-License-Identifier: MIT
// Runs a shell command line on a pseudo-terminal of its own, as a person at a
// terminal runs it, for tests of what the tool shows there (progress bars,
// meters) and of keys typed at it (Ctrl-C).
//
// Everything the line writes is read from the terminal's master side until
// every program on the terminal has closed it, so nothing written before an
// exit is lost however loaded the machine is. The terminal turns "\n" into
// "\r\n", as a real one does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_runner.h"

namespace adpcm68::test {

class Terminal {
 public:
  // Starts `line` with /bin/sh in `directory` (the current one if empty). Its
  // standard streams are the terminal, which is its controlling terminal, so
  // a Ctrl-C typed reaches it as SIGINT.
  explicit Terminal(const std::string& line, const std::string& directory = "") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (!name) return;
    const std::string slaveName = name;
    // Held open here until the line has ended: until a program opens the
    // terminal, its master side reads as hung up.
    slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    const std::string command =
        (directory.empty() ? "" : "cd " + ShellQuote(directory) + " && ") + "exec " + line;
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      setsid();
      const int terminal = open(slaveName.c_str(), O_RDWR);
      if (terminal < 0) _exit(127);
      ioctl(terminal, TIOCSCTTY, 0);
      dup2(terminal, STDIN_FILENO);
      dup2(terminal, STDOUT_FILENO);
      dup2(terminal, STDERR_FILENO);
      if (terminal > STDERR_FILENO) close(terminal);
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  ~Terminal() {
    if (child_ > 0 && !exited_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  bool Started() const { return child_ > 0; }

  // Keys typed at the terminal.
  bool Type(const std::string& keys) {
    return master_ >= 0 &&
           write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }

  // Reads what the line shows until `text` is among it, for at most
  // `timeout`; whether it was.
  bool WaitToShow(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (shown_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !ReadFor(50)) return false;
    }
    return true;
  }

  // Reads until every program on the terminal has ended, for at most
  // `timeout`; the line's exit code, -1 if it was killed, did not start or
  // outlived the timeout.
  int Finish(std::chrono::seconds timeout = std::chrono::seconds(600)) {
    if (child_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_ && std::chrono::steady_clock::now() < deadline) {
      ReadFor(50);
      Reap();
    }
    if (!exited_) return -1;
    // The line has ended: once the last program that inherited the terminal
    // closes it too, what is left in it is read and then the read fails.
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
    while (std::chrono::steady_clock::now() < deadline && ReadFor(1000)) {
    }
    return status_;
  }

  // Everything read from the terminal so far.
  const std::string& shown() const { return shown_; }

 private:
  // Reads what is there within `milliseconds`; false once the terminal is
  // closed by all on it (or on an error).
  bool ReadFor(int milliseconds) {
    if (master_ < 0) return false;
    pollfd ready{master_, POLLIN, 0};
    const int polled = poll(&ready, 1, milliseconds);
    if (polled < 0) return errno == EINTR;
    if (polled == 0) return true;
    char chunk[4096];
    const ssize_t got = read(master_, chunk, sizeof chunk);
    if (got > 0) {
      shown_.append(chunk, static_cast<size_t>(got));
      return true;
    }
    return got < 0 && errno == EINTR;
  }

  void Reap() {
    if (child_ <= 0 || exited_) return;
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) != child_) return;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string shown_;
};

// `line` run on a terminal to its end: its exit code and what it showed.
inline ToolRun RunOnTerminal(const std::string& line, const std::string& directory = "") {
  Terminal terminal(line, directory);
  const int exitCode = terminal.Finish();
  return ToolRun{exitCode, terminal.shown()};
}

}  // namespace adpcm68::test
