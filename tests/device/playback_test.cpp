// SPDX-License-Identifier: MIT
// adpcm68 play on the real audio stack: a private sound server's null sink
// takes what is played, and its monitor, captured by parec, is what a
// listener would hear. The test environment sets up the server (or, for
// PlaybackNoDevice, an ALSA configuration with no usable device).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "terminal.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;

// The exit code, or -1 if the child has not ended within `limit`.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends a child the test left running when an assertion cut it short.
class Reaper {
 public:
  explicit Reaper(pid_t pid) : pid_(pid) {}
  ~Reaper() {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

 private:
  pid_t pid_;
};

uint64_t SizeOf(const std::string& path) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Records the sink's monitor as raw samples until stopped.
class Capture {
 public:
  explicit Capture(const std::string& path)
      : path_(path),
        pid_(test::StartShell("parec --device=adpcm68_test.monitor --format=s16le --channels=1 "
                              "--rate=44100 --raw > " +
                              path)) {}
  ~Capture() { Stop(); }
  // True once the monitor delivers, so nothing played from now on is missed.
  bool Started() {
    return WaitUntil([&] { return SizeOf(path_) >= 8820; }, std::chrono::seconds(15));
  }
  Bytes Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitFor(pid_, std::chrono::seconds(10));
      pid_ = -1;
    }
    return test::ReadFile(path_);
  }

 private:
  std::string path_;
  pid_t pid_;
};

// The sound server may shift what it plays by any latency and, on a busy
// machine, insert a gap; so the played samples are looked for in order in
// the capture, a tenth of a second at a time, each exactly.
size_t BlocksFoundInOrder(const Bytes& captured, const Bytes& played, size_t& position) {
  constexpr size_t Block = 4410 * 2;
  size_t found = 0;
  for (size_t start = 0; start + Block <= played.size(); start += Block) {
    const auto at = std::search(captured.begin() + static_cast<long>(position), captured.end(),
                                played.begin() + static_cast<long>(start),
                                played.begin() + static_cast<long>(start + Block));
    if (at == captured.end()) continue;
    ++found;
    position = static_cast<size_t>(at - captured.begin()) + Block;
  }
  return found;
}

Bytes EncodeStream(const std::vector<int16_t>& samples) {
  const Bytes pcm = test::SampleBytes(samples);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, pcm.data(), static_cast<int32_t>(samples.size()), stream.data());
  return stream;
}

Bytes DecodeStream(const Bytes& stream) {
  Bytes samples(stream.size() * 4);
  ADPCMState state{0, 0};
  ADPCMDecode(&state, stream.data(), static_cast<int32_t>(stream.size() * 2), samples.data());
  return samples;
}

std::string Tool() { return ADPCM68_TOOL; }

TEST(PlaybackServer, TheSinkHearsTheDecodedStreamThenTheWAVFile) {
  test::TempDir dir;
  const Bytes stream = EncodeStream(bench::Generate(bench::Signal::Speech, 44100 * 2));
  test::WriteFile(dir.File("speech.adpcm68"), stream);
  const auto tone = bench::Generate(bench::Signal::Sweep, 44100);
  ASSERT_TRUE(bench::WriteWAV(dir.File("sweep.wav").c_str(), tone, 44100));

  Capture capture(dir.File("captured.raw"));
  ASSERT_TRUE(capture.Started());
  const pid_t play = test::StartTool("play " + dir.File("speech.adpcm68") + " " +
                                     dir.File("sweep.wav") + " 2>" + dir.File("stderr.txt"));
  EXPECT_EQ(WaitFor(play, std::chrono::seconds(60)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Bytes captured = capture.Stop();
  EXPECT_EQ(test::ReadFile(dir.File("stderr.txt")).size(), 0u) << "nothing said off a terminal";

  // Twenty blocks of the stream, then ten of the WAV file; one or two may be
  // cut by a gap, not more.
  size_t position = 0;
  EXPECT_GE(BlocksFoundInOrder(captured, DecodeStream(stream), position), 18u);
  EXPECT_GE(BlocksFoundInOrder(captured, test::SampleBytes(tone), position), 8u);
}

TEST(PlaybackServer, AnInterruptStopsAtOnceAndEndsTheLine) {
  test::TempDir dir;
  // A minute of sound, stopped after a moment.
  test::WriteFile(dir.File("long.adpcm68"),
                  EncodeStream(bench::Generate(bench::Signal::Tone, 44100 * 60)));
  Capture capture(dir.File("captured.raw"));
  ASSERT_TRUE(capture.Started());
  test::Terminal terminal(Tool() + " play " + dir.File("long.adpcm68"));
  ASSERT_TRUE(terminal.Started());
  // Until the time and level line shows playing has begun.
  EXPECT_TRUE(terminal.WaitToShow("dBFS", std::chrono::seconds(20)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Ctrl-C typed at the terminal.
  ASSERT_TRUE(terminal.Type("\x03"));
  EXPECT_EQ(terminal.Finish(std::chrono::seconds(20)), 130);
  const std::string& shown = terminal.shown();
  EXPECT_NE(shown.find(" s  ["), std::string::npos) << shown;
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\n') << "the time and level line is ended";
}

TEST(PlaybackNoDevice, ExitsTwoWithTheReason) {
  test::TempDir dir;
  test::WriteFile(dir.File("s.adpcm68"), Bytes(1000, 0x17));
  const pid_t play =
      test::StartTool("play " + dir.File("s.adpcm68") + " 2>" + dir.File("stderr.txt"));
  EXPECT_EQ(WaitFor(play, std::chrono::seconds(30)), 2);
  const Bytes text = test::ReadFile(dir.File("stderr.txt"));
  const std::string said(text.begin(), text.end());
  EXPECT_EQ(said.rfind("adpcm68: play: no audio output device could be opened", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace adpcm68
