// SPDX-License-Identifier: MIT
// What the tool does to the files around it when things go wrong: full
// disks, links, interrupted batches, clashing outputs and odd inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

using test::ToolCommand;
using test::ToolRun;

// Runs a shell command line in `directory`; each "TOOL" in it is the tool.
ToolRun Shell(const std::string& line, const std::string& directory) {
  return test::RunShell(test::WithTool(line), directory);
}

using test::Names;

TEST(ToolFiles, AFullDiskKeepsLinksTheirFilesAndInPlaceSources) {
  test::TempDir dir;
  const Bytes wav = test::SimpleWAV(test::RandomSamples(400000, 3));
  const Bytes stream(100000, 0x5A);
  const Bytes old(2000, 0xAB);
  test::WriteFile(dir.File("big.wav"), wav);
  test::WriteFile(dir.File("s.adpcm68"), stream);
  test::WriteFile(dir.File("real.out"), old);
  fs::create_symlink("real.out", dir.File("link.out"));
  const std::vector<std::string> before = Names(dir.path());
  // ulimit -f counts 1024-byte blocks: both outputs are larger.
  ToolRun run = Shell("ulimit -f 100 && TOOL encode -f big.wav -o link.out", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: link.out: cannot write: File too large\n");
  // A name given as both input and output is a usage error; standard input
  // still lets a conversion replace its own source, which a failure keeps.
  run = Shell("ulimit -f 100 && TOOL decode -f - -o s.adpcm68 <s.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output, "adpcm68: s.adpcm68: cannot write: File too large\n");
  EXPECT_EQ(Names(dir.path()), before);
  EXPECT_TRUE(fs::is_symlink(dir.File("link.out")));
  EXPECT_EQ(test::ReadFile(dir.File("real.out")), old);
  EXPECT_EQ(test::ReadFile(dir.File("s.adpcm68")), stream);

  run = Shell("TOOL encode -f big.wav -o link.out && TOOL decode -f - -o s.adpcm68 <s.adpcm68",
              dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::is_symlink(dir.File("link.out")));
  EXPECT_EQ(test::ReadFile(dir.File("real.out")).size(), 200000u);
  EXPECT_EQ(test::ReadFile(dir.File("s.adpcm68")).size(), 44u + 400000);
}

// Starts `line` (as for Shell) in the background; the shell becomes the tool.
pid_t Start(const std::string& line, const std::string& directory) {
  return test::StartShell(test::WithTool(line), directory);
}

bool IsTemporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

// How many files the process has open in `folder`: outputs' temporaries,
// named or unnamed.
size_t FilesOpenIn(pid_t pid, const fs::path& folder) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry.path(), unreadable).string();
    count += !unreadable && target.rfind(prefix, 0) == 0;
  }
  return count;
}

// Sends `signalNumber` to `pid` and waits for it to end, sending it again
// every second: ThreadSanitizer's runtime holds a signal that lands on a
// thread blocked in a read (here the FIFO's) until that read returns, and
// a signal sent again lands on another thread. False, with the process
// killed, when it has not ended after a minute.
bool SignalUntilEnded(pid_t pid, int signalNumber, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto resend = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= resend) {
      kill(pid, signalNumber);
      resend += std::chrono::seconds(1);
    }
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) return true;
    if (ended < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// A batch stopped by a signal while it converts: every file bearing a final
// name is whole, no temporary file is left, and the exit status is 128 + the
// signal. The last input is a FIFO that never ends, so the batch is still
// running whenever the signal comes; it is sent once an output is being
// written (a file open in the output folder: a batch holds its whole outputs
// unnamed until it flushes them together), or all the others are done.
TEST(ToolFiles, AnInterruptedBatchLeavesOnlyWholeFiles) {
  constexpr size_t StreamBytes = 3000000;
  constexpr int Inputs = 8;
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    test::TempDir dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    for (int i = 0; i < Inputs; ++i)
      test::WriteFile(dir.File("in/take" + std::to_string(i) + ".adpcm68"),
                      Bytes(StreamBytes, static_cast<uint8_t>(0x17 + i)));
    const std::string fifo = dir.File("in/waits.adpcm68");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = open(fifo.c_str(), O_RDWR);  // a writer that never writes
    ASSERT_GE(held, 0);
    const pid_t tool =
        Start("TOOL decode -j 3 --output-dir out in/*.adpcm68 >log 2>&1", dir.path());
    ASSERT_GT(tool, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const std::vector<std::string> names = Names(dir.path() / "out");
      const bool writing = std::any_of(names.begin(), names.end(), IsTemporary) ||
                           FilesOpenIn(tool, dir.path() / "out") > 0;
      if (writing || names.size() == Inputs) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    ASSERT_TRUE(SignalUntilEnded(tool, signalNumber, status));
    close(held);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const Bytes log = test::ReadFile(dir.File("log"));
    const std::string said(log.begin(), log.end());
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber) << said;
    EXPECT_EQ(said, "") << "the abandoned outputs are not reported as failures";
    for (const std::string& name : Names(dir.path() / "out")) {
      EXPECT_FALSE(IsTemporary(name)) << name;
      EXPECT_EQ(fs::file_size(dir.path() / "out" / name), 44 + 4 * StreamBytes) << name;
    }
  }
}

// Whether the process `pid` runs the tool: one of its arguments is the
// tool's path. (Under an emulator its program is the emulator, as is the
// test's own; the fork that becomes the shell, then the tool, has the
// test's arguments until it runs the tool.)
bool RunsTheTool(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string argument;
  while (std::getline(file, argument, '\0'))
    if (argument == ADPCM68_TOOL) return true;
  return false;
}

// Whether the tool, once started as `pid`, has `path` open: it has
// reached that input, with its handlers for stop requests in place.
bool HasOpen(pid_t pid, const fs::path& path) {
  if (!RunsTheTool(pid)) return false;
  const fs::path wanted = fs::canonical(path);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == wanted && !unreadable) return true;
  }
  return false;
}

// Waits until `ready` holds, or kills `pid` and says so at the deadline.
template <typename Ready>
bool WaitFor(pid_t pid, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      int status = 0;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A batch of small streams whose last input is a FIFO, in `dir`/in, with
// the folder for the outputs; the FIFO's writer is returned, open, so that
// the batch waits on it for as long as the test wants.
int MakeBatchThatWaits(const test::TempDir& dir, int inputs, size_t streamBytes) {
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  for (int i = 0; i < inputs; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/take%03d.adpcm68", i);
    test::WriteFile(dir.File(name), Bytes(streamBytes, static_cast<uint8_t>(0x17 + i)));
  }
  const std::string fifo = dir.File("in/waits.adpcm68");
  if (mkfifo(fifo.c_str(), 0600) != 0) return -1;
  // A writer that ends when told, which the tool does not inherit.
  return open(fifo.c_str(), O_RDWR | O_CLOEXEC);
}

// Every finished output of an interrupted batch is named whole before it
// ends, whichever stop request ends it; the one unfinished (the FIFO's) is
// removed. The signal comes once the batch reads the FIFO, when every other
// input is converted.
TEST(ToolFiles, AnInterruptedBatchKeepsEveryOutputItFinished) {
  constexpr size_t StreamBytes = 2000;
  constexpr int Inputs = 150;
  // Under qemu-user the tool ends by SIGTERM and SIGHUP themselves, not
  // through its handler (the emulator's delivery, not the tool's): only
  // SIGINT is tested there.
  std::vector<int> signals{SIGINT, SIGTERM, SIGHUP};
  if (std::string(ADPCM68_TOOL_LAUNCHER).size() > 0) signals = {SIGINT};
  for (const int signalNumber : signals) {
    SCOPED_TRACE(signalNumber);
    test::TempDir dir;
    const int held = MakeBatchThatWaits(dir, Inputs, StreamBytes);
    ASSERT_GE(held, 0);
    const pid_t tool =
        Start("TOOL decode -j 1 --output-dir out in/*.adpcm68 >log 2>&1", dir.path());
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(WaitFor(tool, [&] { return HasOpen(tool, dir.File("in/waits.adpcm68")); }))
        << "the batch never reached its last input";
    int status = 0;
    ASSERT_TRUE(SignalUntilEnded(tool, signalNumber, status));
    close(held);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const Bytes log = test::ReadFile(dir.File("log"));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signalNumber) << std::string(log.begin(), log.end());
    const std::vector<std::string> names = Names(dir.path() / "out");
    EXPECT_EQ(names.size(), static_cast<size_t>(Inputs));
    for (const std::string& name : names) {
      EXPECT_NE(name, "waits.wav");
      EXPECT_FALSE(IsTemporary(name)) << name;
      EXPECT_EQ(fs::file_size(dir.path() / "out" / name), 44 + 4 * StreamBytes) << name;
    }
  }
}

// A batch names its finished outputs while it goes on (here held up by a
// FIFO input), so that even a kill outright loses at most the last second's;
// an output whose name is taken before it is finished fails alone, said by
// its name, and keeps the file that took it (with -n, it is skipped).
TEST(ToolFiles, ABatchNamesFinishedOutputsAsItGoesAndOneWhoseNameIsTakenFails) {
  constexpr size_t StreamBytes = 30000;
  constexpr int Inputs = 8;
  std::vector<std::string> takes;
  for (int i = 0; i < Inputs; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "take%03d.wav", i);
    takes.push_back(name);
  }
  struct Case {
    const char* options;
    int exitCode;
    const char* log;
  };
  for (const Case& c : {Case{"", 2,
                             "adpcm68: out/waits.wav: exists (use -f to overwrite)\n"
                             "9 files: 8 converted, 0 skipped, 1 failed\n"},
                        Case{"-n ", 0, "9 files: 8 converted, 1 skipped, 0 failed\n"}}) {
    SCOPED_TRACE(c.options);
    test::TempDir dir;
    const int held = MakeBatchThatWaits(dir, Inputs, StreamBytes);
    ASSERT_GE(held, 0);
    const pid_t tool = Start(
        std::string("TOOL decode -j 3 ") + c.options + "--output-dir out in/*.adpcm68 >log 2>&1",
        dir.path());
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(WaitFor(tool, [&] { return Names(dir.path() / "out") == takes; }))
        << "the finished outputs were never named while the batch ran";
    for (const std::string& take : takes)
      EXPECT_EQ(fs::file_size(dir.path() / "out" / take), 44 + 4 * StreamBytes) << take;
    test::WriteFile(dir.File("out/waits.wav"), Bytes{7});
    ASSERT_EQ(write(held, "\x17\x17", 2), 2);
    close(held);
    int status = 0;
    ASSERT_TRUE(WaitFor(tool, [&] { return waitpid(tool, &status, WNOHANG) == tool; }))
        << "the batch did not end once its input did";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    const Bytes log = test::ReadFile(dir.File("log"));
    EXPECT_EQ(std::string(log.begin(), log.end()), c.log);
    std::vector<std::string> expected = takes;
    expected.push_back("waits.wav");
    EXPECT_EQ(Names(dir.path() / "out"), expected);
    EXPECT_EQ(test::ReadFile(dir.File("out/waits.wav")), Bytes{7});
  }

  // Killed outright once its finished outputs are named, it keeps them.
  test::TempDir killed;
  const int waiting = MakeBatchThatWaits(killed, Inputs, StreamBytes);
  ASSERT_GE(waiting, 0);
  const pid_t victim =
      Start("TOOL decode -j 1 --output-dir out in/*.adpcm68 >log 2>&1", killed.path());
  ASSERT_GT(victim, 0);
  ASSERT_TRUE(WaitFor(victim, [&] { return Names(killed.path() / "out") == takes; }));
  int status = 0;
  kill(victim, SIGKILL);
  waitpid(victim, &status, 0);
  close(waiting);
  EXPECT_EQ(Names(killed.path() / "out"), takes);
}

// Held outputs keep their descriptors open: a batch holds no more than
// the limit leaves beside the few the tool needs, and runs no more files
// at once than it serves, so every file is converted however low the limit.
TEST(ToolFiles, ABatchConvertsEveryFileWhateverItsDescriptorLimit) {
  constexpr int Inputs = 300;
  test::TempDir dir;
  fs::create_directories(dir.path() / "in");
  fs::create_directories(dir.path() / "out");
  for (int i = 0; i < Inputs; ++i)
    test::WriteFile(dir.File("in/s" + std::to_string(i) + ".adpcm68"),
                    Bytes(100, static_cast<uint8_t>(i)));
  // Jobs 0: as many as the machine has cores, which the limit may not serve.
  const std::pair<int, int> cases[] = {{20, 1}, {32, 2}, {64, 4}, {16, 0}, {24, 64}};
  for (const auto& [limit, jobs] : cases) {
    SCOPED_TRACE(limit);
    fs::remove_all(dir.path() / "out");
    fs::create_directories(dir.path() / "out");
    const std::string given = jobs ? "-j " + std::to_string(jobs) + " " : "";
    const ToolRun run = Shell("ulimit -n " + std::to_string(limit) + " && TOOL decode -q " + given +
                                  "--output-dir out in/*.adpcm68",
                              dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 300);
    EXPECT_EQ(Names(dir.path() / "out").size(), static_cast<size_t>(Inputs));
  }
}

// The tool names the link it will not follow, and keeps the file it names.
TEST(ToolFiles, ALinkPlantedInASharedStickyFolderIsRefusedByName) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's link needs root to make";
  test::TempDir dir;
  fs::create_directories(dir.path() / "shared");
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({100, 200, 300, 400}));
  test::WriteFile(dir.File("mine"), Bytes{1, 2, 3});
  fs::create_symlink(dir.File("mine"), dir.File("shared/out.adpcm68"));
  ASSERT_EQ(lchown(dir.File("shared/out.adpcm68").c_str(), 4002, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(dir.File("shared").c_str(), 4001, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(dir.File("shared").c_str(), 01777), 0);
  const ToolRun run = Shell("TOOL encode -f in.wav -o shared/out.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "adpcm68: shared/out.adpcm68: not followed: a symbolic link in a sticky folder anyone "
            "may write to, owned by neither you nor the folder's owner\n");
  EXPECT_EQ(test::ReadFile(dir.File("mine")), (Bytes{1, 2, 3}));
}

TEST(ToolFiles, TwoInputsForOneOutputAreRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  fs::create_directories(dir.path() / "out");
  fs::create_directory_symlink("a", dir.File("also-a"));
  const Bytes wav = test::SimpleWAV({100, 200, 300, 400});
  for (const char* name : {"a/x.wav", "b/x.wav", "x.wav", "x"})
    test::WriteFile(dir.File(name), wav);
  const std::pair<const char*, const char*> cases[] = {
      {"encode -f --output-dir out a/x.wav b/x.wav",
       "a/x.wav and b/x.wav would both be written to out/x.adpcm68"},
      {"encode --output-dir out a/x.wav b/x.wav",
       "a/x.wav and b/x.wav would both be written to out/x.adpcm68"},
      {"encode -f x.wav x", "x.wav and x would both be written to x.adpcm68"},
      {"encode -f a/x.wav also-a/x.wav", "a/x.wav and also-a/x.wav would both be written to"},
      {"encode -f a/x.wav ./a/../a/x.wav", "a/x.wav and ./a/../a/x.wav would both be written"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const ToolRun run = Shell(std::string("TOOL ") + arguments, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(std::string("adpcm68: ") + message), std::string::npos) << run.output;
    EXPECT_TRUE(Names(dir.path() / "out").empty());
    EXPECT_FALSE(test::Exists(dir.File("x.adpcm68")));
    EXPECT_FALSE(test::Exists(dir.File("a/x.adpcm68")));
  }
}

TEST(ToolFiles, InputsMustBeFilesOrPipes) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "folder.wav");
  fs::create_directories(dir.path() / "folder.adpcm68");
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({100, 200, 300, 400}));
  const std::pair<const char*, const char*> cases[] = {
      {"encode folder.wav", "adpcm68: folder.wav: is a directory\n"},
      {"decode folder.adpcm68", "adpcm68: folder.adpcm68: is a directory\n"},
      {"encode /dev/zero -o z", "adpcm68: /dev/zero: not a regular file or a pipe\n"},
      {"info folder.wav", "adpcm68: folder.wav: is a directory\n"},
  };
  for (const auto& [arguments, message] : cases) {
    const ToolRun run = Shell(std::string("TOOL ") + arguments, dir.path());
    EXPECT_EQ(run.exitCode, 2) << arguments;
    EXPECT_EQ(run.output, message);
  }
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"folder.adpcm68", "folder.wav", "in.wav"}));
  const ToolRun run =
      Shell("mkfifo p && (cat in.wav >p &) && TOOL encode p -o p.adpcm68", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::ReadFile(dir.File("p.adpcm68")).size(), 2u);
}

TEST(ToolFiles, CountsArePlainDecimalNumbers) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({100, 200, 300, 400}));
  test::WriteFile(dir.File("in.adpcm68"), Bytes{0x17});
  for (const char* bad : {"-j ' 5'", "-j +5", "-j '5 '", "-j 0x5", "-j ''", "-j -1", "-j 0",
                          "-j 1025", "-j 99999999999999999999"}) {
    const ToolRun run = Shell(std::string("TOOL encode -f in.wav ") + bad, dir.path());
    EXPECT_EQ(run.exitCode, 1) << bad;
    EXPECT_NE(run.output.find("needs a number of jobs from 1 to 1024"), std::string::npos) << bad;
  }
  for (const char* bad : {"' 8000'", "+8000", "8e3"})
    EXPECT_EQ(Shell(std::string("TOOL decode -f in.adpcm68 -r ") + bad, dir.path()).exitCode, 1)
        << bad;
  for (const char* good : {"-j 5", "-j 05", "--jobs 1024"})
    EXPECT_EQ(Shell(std::string("TOOL encode -f in.wav ") + good, dir.path()).exitCode, 0) << good;
}

TEST(ToolFiles, OutputDirIsRefusedForStandardInput) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "out");
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({100, 200, 300, 400}));
  for (const char* arguments :
       {"encode --output-dir out - <in.wav", "encode --output-dir out in.wav - <in.wav"}) {
    SCOPED_TRACE(arguments);
    const ToolRun run = Shell(std::string("(TOOL ") + arguments + " >o)", dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("standard input has no name to use in --output-dir"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(Names(dir.path() / "out").empty());
    EXPECT_EQ(fs::file_size(dir.File("o")), 0u);
  }
}

}  // namespace
}  // namespace adpcm68
