// What the tool does to the files around it when things go wrong: full
// disks, links, interrupted batches, clashing outputs and odd inputs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// exitCode is -1 when the shell could not be started or was ended by a signal.
struct ToolRun {
  int exitCode;
  std::string output;  // stdout and stderr together
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ToolCommand() {
  const std::string launcher = ADPCM68_TOOL_LAUNCHER;
  // The launcher stays unquoted so that the shell can split it into a program and its arguments.
  return (launcher.empty() ? "" : launcher + " ") + Quote(ADPCM68_TOOL);
}

// Runs a shell command line in `directory`; each "TOOL" in it is the tool.
ToolRun Shell(const std::string& line, const std::string& directory) {
  std::string expanded = line;
  const std::string tool = ToolCommand();
  // Stepping past the inserted text keeps a tool path that itself contains "TOOL" from being
  // expanded again.
  for (size_t at = 0; (at = expanded.find("TOOL", at)) != std::string::npos; at += tool.size())
    expanded.replace(at, 4, tool);
  const std::string command = "cd " + Quote(directory) + " && " + expanded + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{-1, ""};
  if (!pipe) return run;
  char chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ToolFiles, AFullDiskKeepsLinksTheirFilesAndInPlaceSources) {
  test::TempDir dir;
  const Bytes wav = test::SimpleWAV(test::RandomSamples(400000, 3));
  const Bytes stream(100000, 0x5A);
  const Bytes old(2000, 0xAB);
  test::WriteFile(dir.File("big.wav"), wav);
  test::WriteFile(dir.File("s.adpcm68"), stream);
  test::WriteFile(dir.File("real.out"), old);
  fs::create_symlink("real.out", dir.File("link.out"));
  // A temporary file left behind by a failed run would show up as an extra name against this list.
  const std::vector<std::string> before = Names(dir.path());
  // ulimit -f counts 1024-byte blocks: both outputs are larger.
  ToolRun run = Shell("ulimit -f 100 && TOOL encode -f big.wav -o link.out", dir.path());
  // Passing the limit raises SIGXFSZ, which kills by default, so a 2 here also shows that the tool
  // outlived it and reported the failed write.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: link.out: cannot write: File too large\n");
  run = Shell("ulimit -f 100 && TOOL decode -f s.adpcm68 -o s.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: s.adpcm68: cannot write: File too large\n");
  EXPECT_EQ(Names(dir.path()), before);
  EXPECT_TRUE(fs::is_symlink(dir.File("link.out")));
  EXPECT_EQ(test::ReadFile(dir.File("real.out")), old);
  EXPECT_EQ(test::ReadFile(dir.File("s.adpcm68")), stream);

  // The limit ended with the earlier shells, so the same commands now succeed; && makes exit code
  // 0 cover both.
  run = Shell("TOOL encode -f big.wav -o link.out && TOOL decode -f s.adpcm68 -o s.adpcm68",
              dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::is_symlink(dir.File("link.out")));
  // Encoding takes 4 bits a sample: 400000 samples give 200000 bytes, found in the link's target.
  EXPECT_EQ(test::ReadFile(dir.File("real.out")).size(), 200000u);
  // Each stream byte decodes to two 16-bit samples, so 100000 bytes become 400000 after the
  // 44-byte header.
  EXPECT_EQ(test::ReadFile(dir.File("s.adpcm68")).size(), 44u + 400000);
}

}  // namespace
}  // namespace adpcm68
