// Runs the adpcm68 tool through a shell, as a person would, for tests that
// check its exit codes, messages and files.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace adpcm68::test {

struct ToolRun {
  int exitCode;
  std::string output;  // stdout and stderr together
};

inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `arguments` to the tool (behind this build's emulator, if any), run in
// `directory`; `redirect` is appended to the command line as it stands.
inline ToolRun RunTool(const std::string& arguments, const std::string& directory,
                       const std::string& redirect = "2>&1") {
  const std::string launcher = ADPCM68_TOOL_LAUNCHER;
  const std::string command = "cd " + ShellQuote(directory) + " && " +
                              (launcher.empty() ? "" : launcher + " ") + ShellQuote(ADPCM68_TOOL) +
                              " " + arguments + " " + redirect;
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

}  // namespace adpcm68::test
