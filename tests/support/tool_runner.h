// SPDX-License-Identifier: MIT
// Runs the adpcm68 tool through a shell, as a person would, for tests that
// check its exit codes, messages and files: to its end, or in the background.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace adpcm68::test {

struct ToolRun {
  int exitCode;        // -1 when the program was killed by a signal
  std::string output;  // stdout and stderr together
};

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The tool, behind the emulator that runs this build's programs if any.
inline std::string ToolCommand() {
  const std::string launcher = ADPCM68_TOOL_LAUNCHER;
  return (launcher.empty() ? "" : launcher + " ") + ShellQuote(ADPCM68_TOOL);
}

// A whole shell command line, run in `directory`; `redirect` is appended to
// it as it stands.
inline ToolRun RunShell(const std::string& line, const std::string& directory,
                        const std::string& redirect = "2>&1") {
  const std::string command = "cd " + ShellQuote(directory) + " && " + line + " " + redirect;
  ToolRun run{-1, ""};
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A shell command line with each "TOOL" in it replaced by the tool.
inline std::string WithTool(const std::string& line) {
  std::string expanded = line;
  const std::string tool = ToolCommand();
  for (size_t at = 0; (at = expanded.find("TOOL", at)) != std::string::npos; at += tool.size())
    expanded.replace(at, 4, tool);
  return expanded;
}

// `arguments` to the tool, run in `directory`.
inline ToolRun RunTool(const std::string& arguments, const std::string& directory,
                       const std::string& redirect = "2>&1") {
  return RunShell(ToolCommand() + " " + arguments, directory, redirect);
}

// A whole shell command line started in the background, in `directory`
// unless that is empty, with `input` as its standard input if given. The
// shell becomes the line's last program (exec), so the id returned is that
// program's own, for signals and waitpid; -1 when no process could start.
inline pid_t StartShell(const std::string& line, const std::string& directory = "",
                        int input = -1) {
  const std::string command =
      (directory.empty() ? "" : "cd " + ShellQuote(directory) + " && ") + "exec " + line;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (input >= 0) dup2(input, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

// `arguments` to the tool, started in the background as StartShell starts a line.
inline pid_t StartTool(const std::string& arguments, const std::string& directory = "",
                       int input = -1) {
  return StartShell(ToolCommand() + " " + arguments, directory, input);
}

}  // namespace adpcm68::test
