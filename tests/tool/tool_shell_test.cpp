// SPDX-License-Identifier: MIT
// The tool in a shell: pipes and streamed WAV headers, targets that name an
// open descriptor, options as getopt_long parses them, the mistakes it
// refuses, the signals it leaves ignored and the names it quotes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/wavfile/wavfile.h"
#include "terminal.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::ToolRun;
namespace fs = std::filesystem;

// Runs a shell command line in `directory`; each "TOOL" in it is the tool.
std::string Expand(const std::string& line) { return test::WithTool(line); }

ToolRun Shell(const std::string& line, const std::string& directory) {
  return test::RunShell(Expand(line), directory);
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool HaveFFmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

// in.wav, and the same samples behind the headers writers put on pipes.
void WriteInputs(const test::TempDir& dir) {
  const Bytes wav = test::SimpleWAV(test::RandomSamples(60001, 4));
  test::WriteFile(dir.File("in.wav"), wav);
  struct Sizes {
    const char* name;
    uint32_t riff;
    uint32_t data;
  };
  for (const Sizes& sizes :
       {Sizes{"ff.wav", UINT32_MAX, UINT32_MAX}, Sizes{"00.wav", 0, 0},
        Sizes{"f0.wav", UINT32_MAX, 0}, Sizes{"ar.wav", 0x80000024u, 0x80000000u},
        Sizes{"sx.wav", 0x7FFFF024u, 0x7FFFF000u}}) {
    Bytes streamed = wav;
    test::SetU32At(streamed, 4, sizes.riff);
    test::SetU32At(streamed, 40, sizes.data);
    test::WriteFile(dir.File(sizes.name), streamed);
  }
}

// Each pipeline writes out.adpcm68 (or out.wav); the file path beside it
// writes file.adpcm68 from the same input through named files, and the
// bytes must be the same.
TEST(ToolPipes, EveryPipelineGivesTheBytesOfTheFilePath) {
  test::TempDir dir;
  WriteInputs(dir);
  ASSERT_EQ(Shell("TOOL encode -q in.wav -o ref.adpcm68", dir.path()).exitCode, 0);
  struct Case {
    const char* name;
    std::string pipeline;
    std::string filePath;
    bool needsFFmpeg;
    bool needsSoX = false;
  };
  const std::vector<Case> cases{
      {"our own piped decode, read back",
       "cat ref.adpcm68 | TOOL decode -q - -o - | TOOL encode -q - -o out.adpcm68",
       "TOOL decode -q ref.adpcm68 -o d.wav && TOOL encode -q d.wav -o file.adpcm68", false},
      {"our own piped decode, at --quality 1",
       "cat ref.adpcm68 | TOOL decode -q - -o - | TOOL encode -q --quality=1 - -o out.adpcm68",
       "TOOL decode -q ref.adpcm68 -o d.wav && TOOL encode -q --quality 1 d.wav -o file.adpcm68",
       false},
      {"FFmpeg's pipe",
       "ffmpeg -loglevel error -i in.wav -f wav - | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", true},
      {"sizes 0xFFFFFFFF, piped", "cat ff.wav | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"sizes 0, piped", "cat 00.wav | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"data 0 under RIFF 0xFFFFFFFF, piped", "cat f0.wav | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"arecord's 2 GiB, piped", "cat ar.wav | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"arecord's 2 GiB, a file", "TOOL encode -q ar.wav -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"SoX's sizes, piped", "cat sx.wav | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"SoX's pipe", "sox -V1 in.wav -t wav - | TOOL encode -q - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false, true},
      {"sizes 0xFFFFFFFF, a file", "TOOL encode -q ff.wav -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"sizes 0, a file", "TOOL encode -q 00.wav -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"sizes 0xFFFFFFFF, --convert", "cat ff.wav | TOOL encode -q --convert - -o out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"to /dev/stdout through a pipe", "TOOL encode -q in.wav -o /dev/stdout | cat >out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"to /dev/fd/3", "TOOL encode -q in.wav -o /dev/fd/3 3>out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
      {"to /proc/self/fd/4", "TOOL encode -q in.wav -o /proc/self/fd/4 4>out.adpcm68",
       "TOOL encode -q in.wav -o file.adpcm68", false},
  };
  const bool ffmpeg = HaveFFmpeg();
  const bool sox = std::system("sox --version >/dev/null 2>&1") == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsFFmpeg && !ffmpeg) {
      std::printf("ffmpeg is not installed: left out \"%s\"\n", c.name);
      continue;
    }
    if (c.needsSoX && !sox) {
      std::printf("sox is not installed: left out \"%s\"\n", c.name);
      continue;
    }
    fs::remove(dir.File("out.adpcm68"));
    fs::remove(dir.File("file.adpcm68"));
    fs::remove(dir.File("d.wav"));
    const ToolRun piped = Shell(c.pipeline, dir.path());
    ASSERT_EQ(piped.exitCode, 0) << piped.output;
    EXPECT_EQ(piped.output, "");
    ASSERT_EQ(Shell(c.filePath, dir.path()).exitCode, 0);
    const Bytes expected = test::ReadFile(dir.File("file.adpcm68"));
    ASSERT_EQ(expected.size(), 30000u);
    EXPECT_EQ(test::ReadFile(dir.File("out.adpcm68")), expected);
  }
}

// The exports keep refusing a header that claims more than the file holds;
// the tool's info says where the length came from.
TEST(ToolPipes, InfoTakesTheLengthOfAStreamedHeaderFromTheData) {
  test::TempDir dir;
  WriteInputs(dir);
  for (const char* line :
       {"TOOL info ff.wav", "cat ff.wav | TOOL info -", "TOOL info 00.wav", "TOOL info ar.wav"}) {
    SCOPED_TRACE(line);
    const ToolRun run = Shell(line, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("the length is taken from the data actually there"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("duration: 1.361 s (60001 samples)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("encode: accepted: 30000 bytes"), std::string::npos) << run.output;
  }
  const ToolRun finished = Shell("TOOL info in.wav", dir.path());
  EXPECT_EQ(finished.output.find("streamed"), std::string::npos) << finished.output;
  const ConvertResult exports = EncodeWAV(ConvertSource::File(dir.File("ff.wav").c_str()),
                                          ConvertSink::File(dir.File("x.adpcm68").c_str()));
  EXPECT_EQ(static_cast<int>(exports.status), static_cast<int>(ConvertStatus::Rejected));
  EXPECT_EQ(static_cast<int>(exports.wav.status), static_cast<int>(WAVStatus::DataPastEnd));
  EXPECT_FALSE(test::Exists(dir.File("x.adpcm68")));
}

// A decode to /dev/stdout appends where standard output appends, and goes
// into a pipe; the old bytes stay.
TEST(ToolPipes, ADescriptorTargetIsWrittenThroughTheDescriptor) {
  test::TempDir dir;
  test::WriteFile(dir.File("s.adpcm68"), test::SampleBytes(test::RandomSamples(3000, 8)));
  ASSERT_EQ(Shell("TOOL decode -q s.adpcm68 -o whole.wav", dir.path()).exitCode, 0);
  const Bytes whole = test::ReadFile(dir.File("whole.wav"));
  const ToolRun appended = Shell(
      "echo old line >log.txt && TOOL decode -fq s.adpcm68 -o /dev/stdout >>log.txt", dir.path());
  ASSERT_EQ(appended.exitCode, 0) << appended.output;
  Bytes expected{'o', 'l', 'd', ' ', 'l', 'i', 'n', 'e', '\n'};
  expected.insert(expected.end(), whole.begin(), whole.end());
  EXPECT_EQ(test::ReadFile(dir.File("log.txt")), expected);
  const ToolRun piped = Shell("TOOL decode -fq s.adpcm68 -o /dev/stdout | cat >p.wav", dir.path());
  ASSERT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_EQ(test::ReadFile(dir.File("p.wav")), whole);
  // Not a name of an open descriptor: a file as any other, or nothing.
  const ToolRun closed = Shell("TOOL decode -fq s.adpcm68 -o /dev/fd/9", dir.path());
  EXPECT_EQ(closed.exitCode, 2) << closed.output;
}

// Each form getopt_long takes, and the numbers all commands read alike.
TEST(ToolOptions, TakesTheFormsGetoptLongTakes) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(test::RandomSamples(4000, 2)));
  test::WriteFile(dir.File("in.adpcm68"), test::SampleBytes(test::RandomSamples(500, 3)));
  ASSERT_EQ(Shell("TOOL encode -q --quality 2 in.wav -o q2.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(Shell("TOOL encode -q in.wav -o q0.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(Shell("TOOL decode -q --rate 8000 in.adpcm68 -o r.wav", dir.path()).exitCode, 0);
  struct Case {
    std::string line;
    int exitCode;
    const char* says;    // in the output; empty: no output at all
    const char* made;    // a file the line writes, or null
    const char* sameAs;  // the file it must equal
  };
  const std::vector<Case> cases{
      {"TOOL encode -j4 -fq in.wav -o out", 0, "", "out", "q0.adpcm68"},
      {"TOOL encode --jobs=2 -fq in.wav -o out", 0, "", "out", "q0.adpcm68"},
      {"TOOL encode -fq in.wav -o- >out", 0, "", "out", "q0.adpcm68"},
      {"TOOL encode -fqo out in.wav", 0, "", "out", "q0.adpcm68"},
      {"TOOL encode -fq --quality=2 in.wav -o out", 0, "", "out", "q2.adpcm68"},
      {"TOOL encode in.wav -fq --output=out --quality 2", 0, "", "out", "q2.adpcm68"},
      {"TOOL decode -fq --rate=8000 in.adpcm68 -o out", 0, "", "out", "r.wav"},
      {"TOOL decode -fqr8000 in.adpcm68 -o out", 0, "", "out", "r.wav"},
      {"TOOL encode -fq -j", 1, "-j needs a number of jobs from 1 to 1024", nullptr, nullptr},
      {"TOOL encode -fq in.wav --jobs", 1, "--jobs needs a number of jobs from 1 to 1024", nullptr,
       nullptr},
      {"TOOL encode -fq -j 0x4 in.wav", 1, "-j needs a number of jobs from 1 to 1024", nullptr,
       nullptr},
      {"TOOL encode -fq --quality=0x1 in.wav", 1, "--quality needs a level from 0 to 4", nullptr,
       nullptr},
      {"TOOL decode -fq --rate=8e3 in.adpcm68", 1, "--rate needs a rate in Hz from 1 to 1000000",
       nullptr, nullptr},
      {"TOOL play -r 0x1F40 in.adpcm68", 1, "-r needs a rate in Hz from 1 to 1000000", nullptr,
       nullptr},
      {"TOOL record -d 0x10 out.wav", 1, "bad duration '0x10'", nullptr, nullptr},
      {"TOOL record -d 1e1 out.wav", 1, "bad duration '1e1'", nullptr, nullptr},
      {"TOOL record -d ' 1' out.wav", 1, "bad duration ' 1'", nullptr, nullptr},
      {"TOOL encode --force=yes in.wav", 1, "option '--force' takes no value", nullptr, nullptr},
      {"TOOL encode --qual=2 in.wav", 1, "unknown option '--qual'", nullptr, nullptr},
      {"TOOL encode -fx in.wav", 1, "unknown option '-x'", nullptr, nullptr},
      {"TOOL encode --rate=8000 in.wav", 1, "unknown option '--rate'", nullptr, nullptr},
      {"TOOL decode --quality=2 in.adpcm68", 1, "unknown option '--quality'", nullptr, nullptr},
      {"TOOL info --bogus in.wav", 1, "unknown option '--bogus'", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(dir.File("out"));
    const ToolRun run = Shell(c.line, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (*c.says)
      EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    else
      EXPECT_EQ(run.output, "");
    if (c.made)
      EXPECT_EQ(test::ReadFile(dir.File(c.made)), test::ReadFile(dir.File(c.sameAs)));
    else
      EXPECT_FALSE(test::Exists(dir.File("out")));
  }
}

// What a folder holds: each name with its bytes (none for a folder or a
// dangling link).
std::vector<std::pair<std::string, Bytes>> Snapshot(const test::TempDir& dir) {
  std::vector<std::pair<std::string, Bytes>> held;
  for (const std::string& name : test::Names(dir.path())) {
    const fs::path path = dir.File(name);
    held.emplace_back(name, fs::is_regular_file(path) ? test::ReadFile(path.string()) : Bytes());
  }
  return held;
}

// Each mistake is a usage error, before anything is written: the folder
// holds what it held, byte for byte.
TEST(ToolMistakes, AreUsageErrorsThatWriteNothing) {
  struct Case {
    const char* name;
    std::string setup;
    std::string line;
    const char* says;
  };
  const std::vector<Case> cases{
      {"decode of a WAV file", "", "TOOL decode -f s.wav",
       "s.wav is a WAV file: 'adpcm68 encode' takes it"},
      {"decode of a WAV file among streams", "cp s.wav t.wav", "TOOL decode -f s.adpcm68 t.wav",
       "t.wav is a WAV file"},
      {"an output that is its input", "", "TOOL encode -f s.wav -o s.wav",
       "s.wav would be replaced by its own output"},
      {"an output that is its input through a link", "ln -s s.wav l.wav",
       "TOOL encode -f s.wav -o l.wav", "s.wav would be replaced by its own output"},
      {"an output that is another input", "", "TOOL encode -f s.wav s.adpcm68",
       "s.adpcm68, the output of s.wav, is an input too"},
      {"two inputs, one output by name", "cp s.wav a", "TOOL encode -f a.wav ./a",
       "a.wav and ./a would both be written to ./a.adpcm68"},
      {"two inputs, one output through a link to the folder", "cp s.wav a && ln -s . lnk",
       "TOOL encode -f a.wav lnk/a", "a.wav and lnk/a would both be written to lnk/a.adpcm68"},
      {"two inputs, one output through a dangling link",
       "cp s.wav b.wav && ln -s a.adpcm68 b.adpcm68", "TOOL encode -f a.wav b.wav",
       "a.wav and b.wav would both be written to b.adpcm68"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir.File("s.wav"), test::SimpleWAV(test::RandomSamples(3000, 1)));
    test::WriteFile(dir.File("a.wav"), test::SimpleWAV(test::RandomSamples(3000, 2)));
    test::WriteFile(dir.File("s.adpcm68"), Bytes(100, 0x35));
    if (!c.setup.empty()) {
      ASSERT_EQ(Shell(c.setup, dir.path()).exitCode, 0);
    }
    const auto before = Snapshot(dir);
    const ToolRun run = Shell(c.line, dir.path());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(Snapshot(dir), before);
  }
  // Said plainly, it is done.
  test::TempDir dir;
  test::WriteFile(dir.File("s.wav"), test::SimpleWAV(test::RandomSamples(3000, 1)));
  const ToolRun raw = Shell("TOOL decode -q --raw s.wav", dir.path());
  EXPECT_EQ(raw.exitCode, 0) << raw.output;
  EXPECT_EQ(fs::file_size(dir.File("s.wav.wav")), 44u + 4 * fs::file_size(dir.File("s.wav")));
}

// decode - looks at the first bytes of standard input as decode FILE looks
// at a file's: a WAV file piped or redirected to it is the same usage error,
// and nothing is written.
TEST(ToolMistakes, AWAVFileOnStandardInputToDecodeIsRefused) {
  test::TempDir dir;
  test::WriteFile(dir.File("s.wav"), test::SimpleWAV(test::RandomSamples(3000, 1)));
  // Nothing after the form type, but a WAV file's start all the same, as a
  // named file's is refused.
  const Bytes empty = test::SimpleWAV({});
  test::WriteFile(dir.File("start.wav"), Bytes(empty.begin(), empty.begin() + 12));
  const auto before = Snapshot(dir);
  for (const char* line :
       {"cat s.wav | TOOL decode -f - -o out.wav", "TOOL decode -f - -o out.wav <s.wav",
        "cat s.wav | TOOL decode -o out.wav -", "cat start.wav | TOOL decode - -o out.wav",
        "TOOL decode - -o out.wav <start.wav", "cat s.wav | TOOL decode -q -"}) {
    SCOPED_TRACE(line);
    const ToolRun run = Shell(line, dir.path());
    // Where it was decoded, only the start of what went to standard output.
    const std::string said = run.output.substr(0, 400);
    EXPECT_EQ(run.exitCode, 1) << said;
    EXPECT_NE(run.output.find("standard input is a WAV file: 'adpcm68 encode' takes it"),
              std::string::npos)
        << said;
    // No decoded header went to standard output either.
    EXPECT_EQ(run.output.find("RIFF"), std::string::npos) << said;
    EXPECT_EQ(Snapshot(dir), before);
  }
  // Said plainly, it is decoded as the named file is.
  ASSERT_EQ(Shell("TOOL decode -q --raw s.wav -o file.wav", dir.path()).exitCode, 0);
  const ToolRun raw = Shell("cat s.wav | TOOL decode -fq --raw - -o out.wav", dir.path());
  EXPECT_EQ(raw.exitCode, 0) << raw.output;
  EXPECT_EQ(test::ReadFile(dir.File("out.wav")), test::ReadFile(dir.File("file.wav")));
}

// Whatever a stream holds, however short, standard input decodes all of it:
// piped, redirected from the file, and written to standard output, its bytes
// are those of decoding the file by name.
TEST(ToolPipes, DecodeOfStandardInputKeepsEveryByteOfAStream) {
  const Bytes random = test::SampleBytes(test::RandomSamples(150001, 6));
  auto first = [&](size_t count) { return Bytes(random.begin(), random.begin() + count); };
  auto after = [&](const char* start, size_t count) {
    Bytes bytes(start, start + 12);
    bytes.insert(bytes.end(), random.begin(), random.begin() + count);
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes stream;
  };
  const std::vector<Case> cases{
      {"empty", {}},
      {"one byte", first(1)},
      {"eleven bytes, the start of a WAV header",
       Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}},
      {"twelve bytes", first(12)},
      {"thirteen bytes", first(13)},
      {"WAVE, but no RIFF before it", after("RIFQ\x10\0\0\0WAVE", 5000)},
      {"longer than a pipe holds", random},
  };
  const std::vector<std::string> pipelines{
      "cat in | TOOL decode -q - -o out.wav",
      "TOOL decode -q - -o out.wav <in",
      "{ cat in | TOOL decode -q - >out.wav; }",
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir.File("in"), c.stream);
    fs::remove(dir.File("file.wav"));
    ASSERT_EQ(Shell("TOOL decode -q in -o file.wav", dir.path()).exitCode, 0);
    const Bytes expected = test::ReadFile(dir.File("file.wav"));
    ASSERT_EQ(expected.size(), 44 + 4 * c.stream.size());
    for (const std::string& pipeline : pipelines) {
      SCOPED_TRACE(pipeline);
      fs::remove(dir.File("out.wav"));
      const ToolRun run = Shell(pipeline, dir.path());
      ASSERT_EQ(run.exitCode, 0) << run.output;
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(test::ReadFile(dir.File("out.wav")), expected);
    }
  }
}

// Started with standard input closed, the tool says so rather than reading
// a pipe of its own that never ends (and that took SIGTERM's wake-up).
TEST(ToolPipes, AClosedStandardInputIsRefusedNotWaitedOn) {
  // An emulator's own files may take the free numbers before the tool runs.
  if (!std::string(ADPCM68_TOOL_LAUNCHER).empty()) GTEST_SKIP() << "the tool runs under a launcher";
  test::TempDir dir;
  for (const char* line : {"timeout -s KILL 300 TOOL decode - -o out <&-",
                           "timeout -s KILL 300 TOOL decode --raw - -o out <&-",
                           "timeout -s KILL 300 TOOL encode - -o out <&-"}) {
    SCOPED_TRACE(line);
    const ToolRun run = Shell(line, dir.path());
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("adpcm68: -: not a regular file or a pipe"), std::string::npos)
        << run.output;
    EXPECT_FALSE(test::Exists(dir.File("out")));
  }
}

// Whether the process has a file open in `folder` other than those listed:
// its output's temporary, named or unnamed.
bool WritesOutputInto(pid_t pid, const std::string& folder,
                      const std::vector<std::string>& others) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry.path(), unreadable).string();
    if (unreadable || target.rfind(folder + "/", 0) != 0) continue;
    if (std::find(others.begin(), others.end(), target) == others.end()) return true;
  }
  return false;
}

// A decode that waits on a FIFO gets a signal the shell set aside (nohup,
// trap ''): it runs on and finishes whole. (One not set aside ends it with
// 128 + the signal: ToolFiles.AnInterruptedBatchLeavesOnlyWholeFiles.)
TEST(ToolSignals, ThoseInheritedAsIgnoredStayIgnored) {
  struct Case {
    const char* name;
    const char* prefix;
    int signalNumber;
  };
  // Each line ends in exec, so the process started is the tool's.
  for (const Case& c : {Case{"nohup, SIGHUP", "exec nohup ", SIGHUP},
                        Case{"trap '' INT, SIGINT", "trap '' INT; exec ", SIGINT},
                        Case{"trap '' TERM, SIGTERM", "trap '' TERM; exec ", SIGTERM}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string fifo = dir.File("waits.adpcm68");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer that has not finished, and that the tool does not inherit.
    const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const pid_t tool =
        test::StartShell("sh -c " +
                             test::ShellQuote(std::string(c.prefix) +
                                              Expand("TOOL decode -q waits.adpcm68 -o out.wav")) +
                             " >log 2>&1",
                         dir.path());
    ASSERT_GT(tool, 0);
    // Until its temporary output is open, the tool may not have its handlers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!WritesOutputInto(tool, dir.path().string(), {fifo, dir.File("log")})) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(tool, c.signalNumber);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    const pid_t ended = waitpid(tool, &status, WNOHANG);
    EXPECT_EQ(ended, 0) << "ended by the signal it inherited as ignored";
    const unsigned char stream[2] = {0x17, 0x71};
    ASSERT_EQ(write(held, stream, sizeof stream), 2);
    close(held);
    if (ended == 0) {
      ASSERT_EQ(waitpid(tool, &status, 0), tool);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << Text(test::ReadFile(dir.File("log")));
    EXPECT_EQ(fs::file_size(dir.File("out.wav")), 44u + 8);
  }
}

// Names with control characters reach the terminal quoted as ls quotes
// them, in messages and in info.
TEST(ToolNames, ControlCharactersAreQuotedAsLsQuotesThem) {
  struct Case {
    std::string name;
    const char* shown;
  };
  for (const Case& c :
       {Case{"new\nline.wav", "$'new\\nline.wav'"}, Case{"red\033[31m.wav", "$'red\\e[31m.wav'"},
        Case{"tab\there's.wav", "$'tab\\there\\'s.wav'"}, Case{"plain ü.wav", "plain ü.wav"}}) {
    SCOPED_TRACE(c.shown);
    test::TempDir dir;
    test::WriteFile(dir.File(c.name), Bytes(10, 0x41));  // refused: not a WAV file
    const std::string quoted = test::ShellQuote(c.name);
    const ToolRun refused = Shell("TOOL encode -q " + quoted, dir.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.output.rfind("adpcm68: " + std::string(c.shown) + ": ", 0), 0u)
        << refused.output;
    const ToolRun info = Shell("TOOL info " + quoted, dir.path());
    EXPECT_EQ(info.output.rfind(std::string(c.shown) + ": ADPCM68 stream", 0), 0u) << info.output;
    EXPECT_EQ(refused.output.find('\033'), std::string::npos);
    EXPECT_EQ(info.output.find('\033'), std::string::npos);
  }
}

// One long file on a terminal shows the time done, the rate and what is
// left, counted as it is coded; a reader that takes its time (sleep) makes
// the decode last over a second whatever the machine. Not on a terminal, or
// with -q, nothing.
TEST(ToolProgress, OneLongFileOnATerminalShowsTimeRateAndWhatIsLeft) {
  test::TempDir dir;
  test::WriteFile(dir.File("long.adpcm68"), Bytes(12000000, 0x17));
  const std::string slow = " -o - | (sleep 1.5; cat >/dev/null)";
  const ToolRun shown =
      test::RunOnTerminal(Expand("TOOL decode long.adpcm68" + slow), dir.path().string());
  EXPECT_EQ(shown.exitCode, 0) << shown.output;
  for (const char* part : {" done", " MB/s", " left", "12.0 MB/12.0 MB"})
    EXPECT_NE(shown.output.find(part), std::string::npos) << part << " in " << shown.output;
  EXPECT_EQ(shown.output.find("files"), std::string::npos) << shown.output;
  for (const auto& [line, onTerminal] :
       {std::pair{Expand("TOOL decode -q long.adpcm68" + slow), true},
        std::pair{Expand("TOOL decode --no-progress long.adpcm68" + slow), true},
        std::pair{Expand("TOOL decode long.adpcm68" + slow), false}}) {
    SCOPED_TRACE(line);
    const ToolRun quiet = onTerminal ? test::RunOnTerminal(line, dir.path().string())
                                     : test::RunShell("(" + line + ")", dir.path().string());
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.output, "");
  }
}

// Every option a command's --help names is in the man page, which has the
// sections people look for.
TEST(ToolDocs, TheManPageListsEveryOption) {
  const std::string man = Text(test::ReadFile(ADPCM68_MAN_PAGE));
  for (const char* section : {".SH OPTIONS", ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH SEE ALSO"})
    EXPECT_NE(man.find(section), std::string::npos) << section;
  // The item tags: ".B \-\-raw", ".BR \-o \", \" \-\-output \" \" \fIOUT\fR".
  std::string tags;
  for (size_t at = 0; (at = man.find("\n.B", at)) != std::string::npos; ++at)
    tags += man.substr(at + 1, man.find('\n', at + 1) - at - 1) + "\n";
  auto tagged = [&](const std::string& escaped) {
    for (const char* after : {" ", "\n", "\""})
      if (tags.find(" " + escaped + after) != std::string::npos) return true;
    return false;
  };
  size_t options = 0;
  for (const char* command :
       {"", "encode ", "decode ", "info ", "play ", "record ", "repair ", "compare "}) {
    const ToolRun help = Shell(std::string("TOOL ") + command + "--help", ".");
    ASSERT_EQ(help.exitCode, 0) << command;
    // The option lines: two spaces, then "-x, --long" or "--long".
    size_t at = 0;
    while ((at = help.output.find("\n  -", at)) != std::string::npos) {
      const size_t end = help.output.find('\n', at + 1);
      const std::string line = help.output.substr(at + 3, end - at - 3);
      at = end;
      for (size_t from = 0; from < line.size() && line[from] == '-';) {
        size_t stop = from + 1;
        while (stop < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[stop])) || line[stop] == '-'))
          ++stop;
        std::string escaped;
        for (size_t i = from; i < stop; ++i)
          escaped += line[i] == '-' ? "\\-" : std::string(1, line[i]);
        EXPECT_TRUE(tagged(escaped))
            << command << "--help names " << line.substr(from, stop - from);
        ++options;
        from = line.compare(stop, 2, ", ") == 0 ? stop + 2 : line.size();
      }
    }
  }
  EXPECT_GT(options, 25u);
}

// The completion script completes commands, their own options and files by
// the suffix each command reads.
TEST(ToolDocs, BashCompletesCommandsOptionsAndFilesBySuffix) {
  if (std::system("bash -c true 2>/dev/null") != 0) GTEST_SKIP() << "no bash";
  test::TempDir dir;
  for (const char* name : {"a.wav", "b.adpcm68", "c.txt"})
    test::WriteFile(dir.File(name), Bytes{1});
  fs::create_directory(dir.path() / "sub");
  struct Case {
    const char* words;
    const char* completions;
  };
  for (const Case& c :
       {Case{"adpcm68 en", "encode"}, Case{"adpcm68 re", "record repair"},
        Case{"adpcm68 decode --r", "--rate --raw"}, Case{"adpcm68 encode --q", "--quality --quiet"},
        Case{"adpcm68 encode --quality ''", "0 1 2 3 4"}, Case{"adpcm68 compare --p", "--plot"},
        Case{"adpcm68 decode --s", "--skip-existing"}, Case{"adpcm68 compare --c", "--convert"},
        Case{"adpcm68 h", "help"}, Case{"adpcm68 help e", "encode"},
        Case{"adpcm68 help encode ''", ""}, Case{"adpcm68 encode ''", "a.wav sub"},
        Case{"adpcm68 decode ''", "b.adpcm68 sub"}, Case{"adpcm68 info ''", "a.wav b.adpcm68 sub"},
        Case{"adpcm68 record x ''", "a.wav b.adpcm68 c.txt sub"}}) {
    SCOPED_TRACE(c.words);
    const std::string script =
        std::string("source ") + test::ShellQuote(ADPCM68_COMPLETION) + "; COMP_WORDS=(" + c.words +
        "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _adpcm68; printf '%s\\n' \"${COMPREPLY[@]}\" | "
        "sort | tr '\\n' ' '";
    const ToolRun run = test::RunShell("bash -c " + test::ShellQuote(script), dir.path());
    EXPECT_EQ(run.output, std::string(c.completions) + " ");
  }
}

}  // namespace
}  // namespace adpcm68
