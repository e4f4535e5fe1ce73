// SPDX-License-Identifier: MIT
// The recorder on the real audio stack, through the shared library's
// exports: a private sound server's null sink plays a known tone into the
// default capture device. The test environment sets up the server (or, for
// NoDevice, an ALSA configuration with no usable capture device; for
// NullDevice, one whose capture device delivers faster than real time).
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "terminal.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using StartFunction = int32_t (*)(const char16_t*);
using StopFunction = int32_t (*)();

class Exports {
 public:
  Exports() : handle_(dlopen(ADPCM68_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_) {
      start = reinterpret_cast<StartFunction>(dlsym(handle_, "ADPCMSoundRecorderStart"));
      stop = reinterpret_cast<StopFunction>(dlsym(handle_, "ADPCMSoundRecorderStop"));
    }
  }
  ~Exports() {
    if (handle_) dlclose(handle_);
  }
  StartFunction start = nullptr;
  StopFunction stop = nullptr;

 private:
  void* handle_;
};

// Captures what this process writes to stdout and stderr meanwhile.
class OutputCapture {
 public:
  explicit OutputCapture(const std::string& path) {
    std::fflush(nullptr);
    file_ = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    dup2(file_, 1);
    dup2(file_, 2);
  }
  ~OutputCapture() { Restore(); }
  void Restore() {
    if (file_ < 0) return;
    std::fflush(nullptr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    close(file_);
    file_ = -1;
  }

 private:
  int file_ = -1, savedOut_ = -1, savedErr_ = -1;
};

void ExpectCanonicalRecording(const Bytes& file, int32_t blocks) {
  ASSERT_EQ(file.size(), 44 + 88200ull * static_cast<uint32_t>(blocks));
  uint8_t header[44];
  FillWAVHeader(header, 88200u * static_cast<uint32_t>(blocks));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), Bytes(header, header + 44));
}

// The same for a file too large to read whole: its length and its header.
void ExpectCanonicalRecordingAt(const std::string& path, int32_t blocks) {
  ASSERT_EQ(std::filesystem::file_size(path), 44 + 88200ull * static_cast<uint32_t>(blocks));
  Bytes header(44);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fread(header.data(), 1, header.size(), file), header.size());
  std::fclose(file);
  uint8_t expected[44];
  FillWAVHeader(expected, 88200u * static_cast<uint32_t>(blocks));
  EXPECT_EQ(header, Bytes(expected, expected + 44));
}

// Share of a block's energy at `frequency`, by the Goertzel recurrence.
double ToneShare(const std::vector<int16_t>& samples, double frequency) {
  const double w = 2 * 3.14159265358979 * frequency / 44100;
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t sample : samples) {
    const double s = sample + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += double(sample) * sample;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return energy > 0 ? 2 * power / (samples.size() * energy) : 0;
}

// A 12-second 440 Hz tone played into the sound server, for the recorder
// to capture; stopped at the latest when it goes out of scope.
class TonePlaying {
 public:
  explicit TonePlaying(const test::TempDir& dir) : pidFile_(dir.File("pid")) {
    const auto tone = bench::Generate(bench::Signal::Tone, 44100 * 12);
    if (!bench::WriteWAV(dir.File("tone.wav").c_str(), tone, 44100)) return;
    const std::string play = "paplay " + dir.File("tone.wav") + " & echo $! > " + pidFile_;
    started_ = std::system(play.c_str()) == 0;
    // The server takes a moment before the tone reaches its monitor.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  ~TonePlaying() { Stop(); }
  TonePlaying(const TonePlaying&) = delete;
  TonePlaying& operator=(const TonePlaying&) = delete;

  bool started() const { return started_; }
  void Stop() {
    if (!started_) return;
    started_ = false;
    std::system(("kill $(cat " + pidFile_ + ") 2>/dev/null").c_str());
  }

 private:
  std::string pidFile_;
  bool started_ = false;
};

TEST(NoDevice, StartFailsStopLeavesAnEmptyWAVAndNothingIsPrinted) {
  Exports exports;
  ASSERT_NE(exports.start, nullptr);
  test::TempDir dir;
  OutputCapture capture(dir.File("output.txt"));
  const int32_t started = exports.start(test::ToUTF16(dir.File("r.wav")).c_str());
  const int32_t stopped = exports.stop();
  capture.Restore();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 0);
  ExpectCanonicalRecording(test::ReadFile(dir.File("r.wav")), 0);
  EXPECT_EQ(test::ReadFile(dir.File("output.txt")).size(), 0u);
}

TEST(SoundServer, RecordsTheToneInWholeBlocks) {
  Exports exports;
  ASSERT_NE(exports.start, nullptr);
  test::TempDir dir;
  TonePlaying tone(dir);
  ASSERT_TRUE(tone.started());

  OutputCapture capture(dir.File("output.txt"));
  const int32_t started = exports.start(test::ToUTF16(dir.File("r.wav")).c_str());
  // A sound server can take a second or more to deliver its first audio, so
  // the test waits for three blocks to reach the file rather than a fixed
  // time.
  uint64_t blocksWritten = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (started == 999 && blocksWritten < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    blocksWritten = (std::filesystem::file_size(dir.File("r.wav")) - 44) / 88200;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int32_t blocks = exports.stop();
  capture.Restore();
  tone.Stop();

  ASSERT_EQ(started, 999);
  ASSERT_GE(blocksWritten, 3u);
  // The blocks written, and the part-filled one handed back at stop.
  EXPECT_GE(blocks, 3);
  EXPECT_LE(blocks, 5);
  const Bytes file = test::ReadFile(dir.File("r.wav"));
  ExpectCanonicalRecording(file, blocks);
  EXPECT_EQ(test::ReadFile(dir.File("output.txt")).size(), 0u);

  for (int block = 1; block < std::min(blocks, 3); ++block) {
    SCOPED_TRACE(block);
    const auto samples = test::SamplesAt(
        Bytes(file.begin() + 44 + 88200 * block, file.begin() + 44 + 88200 * (block + 1)), 0);
    const int peak = std::abs(*std::max_element(
        samples.begin(), samples.end(), [](int a, int b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 12000);
    EXPECT_LT(peak, 20000);
    EXPECT_GT(ToneShare(samples, 440), 0.9);
  }
}

// The tool's output, stdout and stderr together, for `arguments`.
std::string RunTool(const std::string& arguments, int& exitCode) {
  const test::ToolRun run = test::RunTool(arguments, ".");
  exitCode = run.exitCode;
  return run.output;
}

TEST(NoDevice, ToolSaysSoAndLeavesNoFile) {
  test::TempDir dir;
  int exitCode = 0;
  const std::string output = RunTool("record -d 1 " + dir.File("r.wav"), exitCode);
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(output, "adpcm68: " + dir.File("r.wav") + ": no audio input device could be opened\n");
  EXPECT_FALSE(test::Exists(dir.File("r.wav")));
}

// Without -f an existing file is left as it is, and no device is opened for
// it; with -f the start that fails at the device leaves no file either.
TEST(NoDevice, ToolReplacesAFileOnlyWhenForced) {
  test::TempDir dir;
  const std::string path = dir.File("r.wav");
  const Bytes kept{1, 2, 3};
  test::WriteFile(path, kept);
  int exitCode = 0;
  std::string output = RunTool("record -d 1 " + path, exitCode);
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(output, "adpcm68: " + path + ": exists (use -f to overwrite)\n");
  EXPECT_EQ(test::ReadFile(path), kept);
  output = RunTool("record -f -d 1 " + path, exitCode);
  EXPECT_EQ(exitCode, 2);
  EXPECT_EQ(output, "adpcm68: " + path + ": no audio input device could be opened\n");
  EXPECT_FALSE(test::Exists(path));
}

// The duration is counted in blocks, rounded up to whole seconds, however
// slow the server is to deliver the first.
TEST(SoundServer, ToolRecordsForTheDurationInWholeSeconds) {
  const std::pair<const char*, int32_t> cases[] = {{"0.2", 1}, {"1", 1}, {"2", 2}};
  for (const auto& [duration, expected] : cases) {
    SCOPED_TRACE(duration);
    test::TempDir dir;
    int exitCode = 0;
    const std::string output =
        RunTool("record -d " + std::string(duration) + " " + dir.File("r.wav"), exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    ExpectCanonicalRecording(test::ReadFile(dir.File("r.wav")), expected);
    EXPECT_EQ(output,
              "adpcm68: " + dir.File("r.wav") + ": recorded " + std::to_string(expected) + " s\n");
  }
}

TEST(SoundServer, ToolShowsTimeAndLevelOnATerminal) {
  test::TempDir dir;
  const test::ToolRun run = test::RunOnTerminal(test::ToolCommand() + " record -d 2 " +
                                                test::ShellQuote(dir.File("r.wav")));
  const int exitCode = run.exitCode;
  const std::string& output = run.output;
  EXPECT_EQ(exitCode, 0) << output;
  EXPECT_NE(output.find(" s  ["), std::string::npos) << output;
  EXPECT_NE(output.find("dBFS"), std::string::npos) << output;
  EXPECT_NE(output.find("recorded"), std::string::npos) << output;
}

// The meter shows the level of the blocks the recorder captured: the tone's
// peak, which the recording itself holds.
TEST(SoundServer, ToolsMeterShowsTheLevelOfTheRecordedBlocks) {
  test::TempDir dir;
  TonePlaying tone(dir);
  ASSERT_TRUE(tone.started());
  const test::ToolRun run = test::RunOnTerminal(test::ToolCommand() + " record -d 3 " +
                                                test::ShellQuote(dir.File("r.wav")));
  const int exitCode = run.exitCode;
  const std::string& output = run.output;
  tone.Stop();
  ASSERT_EQ(exitCode, 0) << output;
  // The last line drawn, after Stop: "   3.0 s  [###...]   -6.0 dBFS".
  const size_t unit = output.rfind(" dBFS");
  ASSERT_NE(unit, std::string::npos) << output;
  const double decibels = std::strtod(output.substr(unit - 6, 6).c_str(), nullptr);
  // Peaks of 12000 to 20000, as the recorder's own tone test finds them.
  EXPECT_GT(decibels, -9.0) << output;
  EXPECT_LT(decibels, -4.0) << output;
}

TEST(SoundServer, ARecordingKilledMidwayIsRepaired) {
  test::TempDir dir;
  const std::string path = dir.File("killed.wav");
  const pid_t recording = test::StartTool("record " + path + " 2>/dev/null");
  ASSERT_GT(recording, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline &&
         (!test::Exists(path) || std::filesystem::file_size(path) < 44 + 2 * 88200))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(recording, SIGKILL), 0);
  waitpid(recording, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Bytes before = test::ReadFile(path);
  ASSERT_GE(before.size(), 44u + 2 * 88200);
  EXPECT_EQ(Bytes(before.begin(), before.begin() + 44), Bytes(44, 0)) << "placeholder header";

  int exitCode = 0;
  const std::string output = RunTool("repair --in-place " + path, exitCode);
  EXPECT_EQ(exitCode, 0) << output;
  const Bytes after = test::ReadFile(path);
  const int32_t blocks = static_cast<int32_t>((before.size() - 44) / 88200);
  ExpectCanonicalRecording(after, blocks);
}

// Waits for a child until `deadline`; its wait status, or -1 when it had to
// be killed.
int WaitOrKill(pid_t child, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// Runs `body` in a child process and gives its exit code, or -1 when it
// has not ended within `seconds` (the child is then killed). Writes are
// capped at `fileLimit` bytes a file, with SIGXFSZ ignored, so that a
// recording that runs away fails its writes instead of filling the disk.
int RunInChild(const std::function<int()>& body, int seconds, rlim_t fileLimit) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{fileLimit, fileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body());
  }
  const int status =
      WaitOrKill(child, std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

constexpr rlim_t RunawayLimit = 44 + 88200 * 12000;

// The null device hands over audio as fast as it is read, so the drain at
// stop never finds it empty: Stop must still return, and the file must hold
// exactly the blocks its header states.
TEST(NullDevice, StopReturnsAndTheHeaderStatesWhatTheFileHolds) {
  test::TempDir dir;
  const std::string path = dir.File("r.wav");
  const std::string countFile = dir.File("count");
  const int result = RunInChild(
      [&] {
        Exports exports;
        if (!exports.start || exports.start(test::ToUTF16(path).c_str()) != 999) return 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int32_t blocks = exports.stop();
        std::FILE* out = std::fopen(countFile.c_str(), "w");
        if (!out) return 11;
        std::fprintf(out, "%d", blocks);
        std::fclose(out);
        return 0;
      },
      30, RunawayLimit);
  ASSERT_EQ(result, 0) << "-1: Stop did not return";
  const Bytes count = test::ReadFile(countFile);
  const int32_t blocks = std::stoi(std::string(count.begin(), count.end()));
  EXPECT_GT(blocks, 0);
  ExpectCanonicalRecordingAt(path, blocks);
}

TEST(NullDevice, ToolRecordsExactlyTheWholeSecondsAsked) {
  const std::pair<const char*, int32_t> cases[] = {
      {"0.2", 1}, {"1", 1}, {"1.5", 2}, {"2", 2}, {"4", 4}};
  for (const auto& [duration, expected] : cases) {
    SCOPED_TRACE(duration);
    test::TempDir dir;
    int exitCode = 0;
    const std::string output =
        RunTool("--version >/dev/null; ulimit -f " + std::to_string(RunawayLimit / 1024) +
                    "; timeout -s KILL 30 " + ADPCM68_TOOL + " record -d " + duration + " " +
                    dir.File("r.wav"),
                exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_EQ(output,
              "adpcm68: " + dir.File("r.wav") + ": recorded " + std::to_string(expected) + " s\n");
    ExpectCanonicalRecording(test::ReadFile(dir.File("r.wav")), expected);
  }
}

// record - writes a pipe's WAV to standard output, which encode - reads to
// its end: the bytes of recording to a file and encoding that. Into a
// regular file the true header is put in at the end; appended, the pipe's
// header stays.
TEST(NullDevice, ToolRecordsToStandardOutputForAPipe) {
  test::TempDir dir;
  const std::string tool = test::ToolCommand();
  const std::string record = "timeout -s KILL 30 " + tool + " record -d 2 ";
  int exitCode = 0;
  std::string output = RunTool("record -d 2 " + dir.File("file.wav") + " 2>/dev/null && " + tool +
                                   " encode -q " + dir.File("file.wav"),
                               exitCode);
  ASSERT_EQ(exitCode, 0) << output;
  const Bytes expected = test::ReadFile(dir.File("file.adpcm68"));
  ASSERT_EQ(expected.size(), 2u * 44100 / 2);
  struct Case {
    const char* name;
    std::string line;
  };
  for (const Case& c :
       {Case{"record -", record + "- | " + tool + " encode -q - -o " + dir.File("out.adpcm68")},
        Case{"record -o -",
             record + "-o - | " + tool + " encode -q - -o " + dir.File("out.adpcm68")},
        Case{"record -o /dev/stdout, through a file",
             record + "-o /dev/stdout >" + dir.File("r.wav") + " && " + tool + " encode -q " +
                 dir.File("r.wav") + " -o " + dir.File("out.adpcm68")}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.File("out.adpcm68"));
    output = test::RunShell("{ " + c.line + "; }", ".").output;
    EXPECT_NE(output.find(": recorded 2 s"), std::string::npos) << output;
    EXPECT_EQ(test::ReadFile(dir.File("out.adpcm68")), expected);
  }
  // Into a file it could seek in, the true header; appended, the pipe's.
  ExpectCanonicalRecording(test::ReadFile(dir.File("r.wav")), 2);
  output = test::RunShell(
               "printf XY >" + dir.File("a.wav") + " && " + record + "- >>" + dir.File("a.wav"),
               ".", "2>/dev/null")
               .output;
  const Bytes appended = test::ReadFile(dir.File("a.wav"));
  ASSERT_EQ(appended.size(), 2u + 44 + 2 * 88200) << output;
  EXPECT_EQ(ReadU32LE(appended.data() + 2 + 4), UINT32_MAX);
  EXPECT_EQ(ReadU32LE(appended.data() + 2 + 40), UINT32_MAX);
}

// arecord piped into encode - and stopped by SIGINT, as Ctrl-C stops it:
// its header, written before it knew the length, states 2 GiB, and the
// stream holds every sample it wrote, as the encode of its output caught
// in a file. A reader that stops after the first megabyte sends the
// signal, so arecord, blocked on the full pipe, is stopped at a bounded
// size however fast the null device delivers; the rest is passed on.
TEST(NullDevice, ArecordStoppedBySIGINTIntoEncodeKeepsWhatItWrote) {
  if (std::system("arecord --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "arecord is not installed (Debian: alsa-utils; scripts/install-deps test)";
  test::TempDir dir;
  const std::string tool = test::ToolCommand();
  const test::ToolRun run = test::RunShell(
      "mkfifo a.pipe || exit; arecord -q -f S16_LE -c1 -r44100 >a.pipe 2>/dev/null & rec=$!; "
      "{ head -c 1000000; kill -INT $rec; cat; } <a.pipe | tee capture.wav | timeout -s KILL 60 " +
          tool + " encode -q - -o x.adpcm68; echo \"encode $?\"; wait $rec; " + tool +
          " encode -q capture.wav -o file.adpcm68 && echo done",
      dir.path());
  EXPECT_EQ(run.output, "encode 0\ndone\n");
  const uint64_t captured = std::filesystem::file_size(dir.File("capture.wav"));
  ASSERT_GT(captured, 1000000u);
  const Bytes expected = test::ReadFile(dir.File("file.adpcm68"));
  EXPECT_EQ(expected.size(), (captured - 44) / 4);
  EXPECT_EQ(test::ReadFile(dir.File("x.adpcm68")), expected);
}

// A disk that fills while recording ends the recording there: the tool
// keeps the whole seconds written and says why it stopped.
TEST(NullDevice, ToolEndsWhenTheDiskIsFull) {
  test::TempDir dir;
  const std::string path = dir.File("r.wav");
  int exitCode = 0;
  // ulimit counts in units of 512 or 1024 bytes, depending on the shell:
  // one or two blocks and part of the next fit.
  const std::string output =
      RunTool("--version >/dev/null; ulimit -f 300; " + std::string("timeout -s KILL 30 ") +
                  ADPCM68_TOOL + " record " + path,
              exitCode);
  EXPECT_EQ(exitCode, 2);
  const auto blocks = static_cast<int32_t>((std::filesystem::file_size(path) - 44) / 88200);
  EXPECT_GE(blocks, 1);
  EXPECT_EQ(output, "adpcm68: " + path + ": cannot write: File too large; kept " +
                        std::to_string(blocks) + " s\n");
  ExpectCanonicalRecording(test::ReadFile(path), blocks);
}

// The signal is sent once the first block is in the file, so that the
// tool has its handlers in place.
TEST(NullDevice, ToolEndsOnSIGINTAndSIGTERM) {
  for (const int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    test::TempDir dir;
    const std::string path = dir.File("r.wav");
    const std::string outputPath = dir.File("output.txt");
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{RunawayLimit, RunawayLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      const int output = open(outputPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
      dup2(output, 1);
      dup2(output, 2);
      execl(ADPCM68_TOOL, "adpcm68", "record", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           !(std::filesystem::file_size(path, error) > 44 && !error))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child, signalNumber);
    const int status =
        WaitOrKill(child, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    const Bytes printed = test::ReadFile(outputPath);
    const std::string output(printed.begin(), printed.end());
    ASSERT_NE(status, -1) << "the tool did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << output;
    const auto blocks = static_cast<int32_t>((std::filesystem::file_size(path) - 44) / 88200);
    EXPECT_GT(blocks, 0);
    ExpectCanonicalRecordingAt(path, blocks);
    EXPECT_EQ(output, "adpcm68: " + path + ": recorded " + std::to_string(blocks) + " s\n");
  }
}

// A recording whose name is removed, renamed or replaced while it runs
// ends as asked but says so, with where its seconds went, and exits 2; the
// file that took the name is left alone.
TEST(SoundServer, ToolSaysWhenItsNameNoLongerLeadsToTheRecording) {
  enum class Change { Removed, Renamed, Replaced };
  for (const Change change : {Change::Removed, Change::Renamed, Change::Replaced}) {
    SCOPED_TRACE(static_cast<int>(change));
    test::TempDir dir;
    const std::string path = dir.File("r.wav");
    const std::string other = dir.File("other.wav");
    const pid_t child =
        test::StartShell(test::ToolCommand() + " record -d 3 " + test::ShellQuote(path) + " >" +
                         test::ShellQuote(dir.File("said")) + " 2>&1");
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           !(std::filesystem::file_size(path, error) >= 44 + 88200 && !error))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (change == Change::Removed) std::filesystem::remove(path);
    if (change == Change::Renamed) std::filesystem::rename(path, other);
    if (change == Change::Replaced) {
      test::WriteFile(other, Bytes{1, 2, 3});
      std::filesystem::rename(other, path);
    }
    const int status =
        WaitOrKill(child, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    const Bytes printed = test::ReadFile(dir.File("said"));
    const std::string said(printed.begin(), printed.end());
    ASSERT_NE(status, -1) << "the tool did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << " " << said;
    const std::string lost = "adpcm68: " + path +
                             ": no longer names the recording (removed, renamed or replaced "
                             "while it ran): its 3 s ";
    if (change == Change::Renamed) {
      EXPECT_EQ(said, lost + "are in " + std::filesystem::canonical(other).string() + "\n");
      ExpectCanonicalRecordingAt(other, 3);
    } else {
      EXPECT_EQ(said, lost + "are lost with the file no name leads to\n");
    }
    if (change == Change::Replaced) {
      EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 3}));
    }
  }
}

// A private sound server of the test's own, killed midway through a
// recording: started with the fixture script in `dir`, with this process
// (and the tool it starts) pointed at it.
class DyingServer {
 public:
  explicit DyingServer(const std::string& dir) : dir_(dir) {
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/run/pulse/native").c_str(), 1);
    started_ = std::system(("sh " + test::ShellQuote(ADPCM68_PULSE_FIXTURE) + " start " +
                            test::ShellQuote(dir))
                               .c_str()) == 0;
  }
  ~DyingServer() {
    const int stopped = std::system(
        ("sh " + test::ShellQuote(ADPCM68_PULSE_FIXTURE) + " stop " + test::ShellQuote(dir_))
            .c_str());
    (void)stopped;
  }
  bool started() const { return started_; }
  void Kill() {
    const Bytes pid = test::ReadFile(dir_ + "/run/pulse/pid");
    kill(static_cast<pid_t>(std::stol(std::string(pid.begin(), pid.end()))), SIGKILL);
  }

 private:
  std::string dir_;
  bool started_ = false;
};

// Waits until the file at `path` holds a whole block past its header.
void WaitForABlock(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code error;
  while (std::chrono::steady_clock::now() < deadline &&
         !(std::filesystem::file_size(path, error) >= 44 + 88200 && !error))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The sound server dying midway ends the recording: the tool keeps the
// whole seconds under a true header, says what happened and exits 2 (where
// it used to wait for ever); through the exports, Stop returns with them.
TEST(DyingServer, ARecordingEndsWithItsWholeSecondsWhenTheServerDies) {
  for (const bool tool : {true, false}) {
    SCOPED_TRACE(tool ? "the tool" : "the exports");
    test::TempDir dir;
    DyingServer server(dir.File("pulse"));
    ASSERT_TRUE(server.started());
    const std::string path = dir.File("r.wav");
    if (tool) {
      const pid_t child =
          test::StartShell(test::ToolCommand() + " record -d 30 " + test::ShellQuote(path) + " >" +
                           test::ShellQuote(dir.File("said")) + " 2>&1");
      ASSERT_GT(child, 0);
      WaitForABlock(path);
      server.Kill();
      const int status =
          WaitOrKill(child, std::chrono::steady_clock::now() + std::chrono::seconds(60));
      const Bytes printed = test::ReadFile(dir.File("said"));
      const std::string said(printed.begin(), printed.end());
      ASSERT_NE(status, -1) << "the tool did not end";
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << " " << said;
      const auto blocks = static_cast<int32_t>((std::filesystem::file_size(path) - 44) / 88200);
      EXPECT_GT(blocks, 0);
      ExpectCanonicalRecordingAt(path, blocks);
      EXPECT_EQ(said, "adpcm68: " + path +
                          ": the audio input went away (its sound server or device); kept " +
                          std::to_string(blocks) + " s\n");
    } else {
      Exports exports;
      ASSERT_NE(exports.start, nullptr);
      ASSERT_EQ(exports.start(test::ToUTF16(path).c_str()), 999);
      WaitForABlock(path);
      server.Kill();
      // Long enough for the input to give up, before Stop is asked.
      std::this_thread::sleep_for(std::chrono::seconds(4));
      const int32_t blocks = exports.stop();
      EXPECT_GT(blocks, 0);
      ExpectCanonicalRecordingAt(path, blocks);
    }
  }
}

int HostHandlerCalls = 0;

void CountingHandler(const char*, int, const char*, int, const char*, ...) { ++HostHandlerCalls; }

// Raises one ALSA diagnostic from the host's own call.
void OpenAnUnknownDevice() {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "adpcm68_no_such_device", SND_PCM_STREAM_CAPTURE, 0) == 0)
    snd_pcm_close(pcm);
}

// The host's ALSA error handler is its own: a recording neither replaces
// it nor keeps it from being called.
TEST(NoDevice, TheHostsALSAErrorHandlerKeepsWorking) {
  Exports exports;
  ASSERT_NE(exports.start, nullptr);
  test::TempDir dir;
  ASSERT_EQ(snd_lib_error_set_handler(CountingHandler), 0);
  OpenAnUnknownDevice();
  ASSERT_GT(HostHandlerCalls, 0);
  EXPECT_EQ(exports.start(test::ToUTF16(dir.File("r.wav")).c_str()), 1);
  exports.stop();
  HostHandlerCalls = 0;
  OpenAnUnknownDevice();
  EXPECT_GT(HostHandlerCalls, 0);
  snd_lib_error_set_handler(nullptr);
}

// With ALSA's own handler in place, the library's calls print nothing and
// the host's calls still print as they always have.
TEST(NoDevice, ALSAStillReportsTheHostsOwnErrorsAfterARecording) {
  Exports exports;
  ASSERT_NE(exports.start, nullptr);
  test::TempDir dir;
  OutputCapture libraryOutput(dir.File("library.txt"));
  EXPECT_EQ(exports.start(test::ToUTF16(dir.File("r.wav")).c_str()), 1);
  exports.stop();
  libraryOutput.Restore();
  EXPECT_EQ(test::ReadFile(dir.File("library.txt")).size(), 0u);
  OutputCapture hostOutput(dir.File("host.txt"));
  OpenAnUnknownDevice();
  hostOutput.Restore();
  const Bytes printed = test::ReadFile(dir.File("host.txt"));
  EXPECT_NE(std::string(printed.begin(), printed.end()).find("adpcm68_no_such_device"),
            std::string::npos);
}

}  // namespace
}  // namespace adpcm68
