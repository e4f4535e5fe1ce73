// SPDX-License-Identifier: MIT
#include "record_command.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "console.h"
#include "file_names.h"
#include "files/files.h"
#include "interruption.h"
#include "level_meter.h"

namespace adpcm68::tool {

namespace {

const char* const RecordHelp =
    "usage: adpcm68 record [-f] [-d SECONDS] OUT.wav\n"
    "\n"
    "Records the default audio input into a 44100 Hz 16-bit mono WAV file in\n"
    "whole seconds, until the duration is reached or Ctrl-C (or SIGTERM).\n"
    "On a terminal, shows the time recorded and the input level. OUT - (or\n"
    "/dev/stdout, /dev/fd/N) writes to standard output (that descriptor),\n"
    "with the header a pipe gets: both sizes at their largest.\n"
    "\n"
    "  -o, --output OUT         the file to record into (as OUT.wav)\n"
    "  -d, --duration SECONDS   stop after this many seconds (a decimal\n"
    "                           number), rounded up to whole seconds\n"
    "  -f, --force              overwrite an existing file\n"
    "\n"
    "examples:\n"
    "  adpcm68 record -d 10 memo.wav\n"
    "  adpcm68 record -d 10 - | adpcm68 encode - -o memo.adpcm68\n";

// Set by the handler on whichever thread the signal reaches (the recorder's
// too) and read by the main loop: a lock-free atomic, safe in a handler.
std::atomic<bool> StopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

void RequestStop() { StopRequested.store(true, std::memory_order_relaxed); }

struct RecordArguments {
  std::string output;
  double seconds = 0;  // 0: until interrupted
  bool force = false;
};

int ParseRecordArguments(int argc, char** argv, RecordArguments& arguments) {
  const std::vector<Option> options{
      {"duration", 'd', true, "a number of seconds"},
      {"force", 'f', false, ""},
      {"output", 'o', true, "a file name"},
  };
  std::vector<std::string> operands;
  const int parsed = ParseOptions(
      argc, argv, "record", RecordHelp, options,
      [&](size_t index, const std::string& spelling, const char* value) -> int {
        if (index == 0 && !ParseDecimalSeconds(value, 48000, arguments.seconds))
          return UsageError("bad duration '" + std::string(value) + "'", "record");
        if (index == 1) arguments.force = true;
        if (index == 2) {
          if (!*value) return UsageError(spelling + " needs a file name", "record");
          operands.push_back(value);
        }
        return -1;
      },
      operands);
  if (parsed >= 0) return parsed;
  if (operands.size() > 1) return UsageError("record takes one output file", "record");
  if (operands.empty() || operands[0].empty()) return UsageError("no output file", "record");
  arguments.output = operands[0];
  return -1;
}

std::string DescribeStartFailure(const RecorderStartResult& result) {
  switch (result.status) {
    case RecorderStartStatus::PathUnusable:
      return "cannot record to a name that is not valid UTF-8";
    case RecorderStartStatus::TargetExists:
      return "exists (use -f to overwrite)";
    case RecorderStartStatus::FileUncreatable:
      return std::string("cannot create: ") + std::strerror(result.systemError);
    case RecorderStartStatus::BeingRecorded:
      return "is being recorded";
    case RecorderStartStatus::FileWriteFailed:
      return std::string("cannot write: ") + std::strerror(result.systemError);
    case RecorderStartStatus::DeviceOpenFailed:
      return "no audio input device could be opened";
    case RecorderStartStatus::QueueFailed:
      return "the audio input cannot queue a buffer";
    case RecorderStartStatus::CaptureStartFailed:
      return "the audio input cannot start";
    default:
      return "cannot start recording";
  }
}

// Whole blocks for a duration: at least the time asked for.
int32_t BlocksFor(double seconds) {
  return seconds > 0 ? static_cast<int32_t>(std::ceil(seconds)) : 0;
}

// The peak of the newest whole block the recorder wrote, or -1 before the
// first. Set on the device's thread, read by the meter's.
class NewestBlockPeak final : public RecordingObserver {
 public:
  void OnBlock(const uint8_t* samples, uint32_t count) override {
    peak_.store(PeakOf(samples, count));
  }
  int Peak() const { return peak_.load(); }

 private:
  std::atomic<int> peak_{-1};
};

// The start failed after the recorder had made the file, which it leaves
// for Stop to finish as an empty recording; the tool keeps none.
bool LeavesAFile(RecorderStartStatus status) {
  return status == RecorderStartStatus::DeviceOpenFailed ||
         status == RecorderStartStatus::QueueFailed ||
         status == RecorderStartStatus::CaptureStartFailed;
}

}  // namespace

int RunRecord(int argc, char** argv) {
  RecordArguments arguments;
  const int parsed = ParseRecordArguments(argc, argv, arguments);
  if (parsed >= 0) return parsed;

  CatchStopRequests(RequestStop, false);
  // A file-size limit then fails a block's write, which ends the recording
  // with its whole seconds and a header that states them.
  LetOversizedWritesFail();
  const bool onTerminal = IsTerminal(StandardErrorDescriptor);
  NewestBlockPeak level;
  RecordingOptions options;
  // The duration is counted in the blocks the recorder writes, and the
  // recorder itself ends capture after the last one, however fast the
  // device delivers.
  options.blockLimit = BlocksFor(arguments.seconds);
  // No existing file is overwritten by accident.
  options.exclusive = !arguments.force;
  options.observer = onTerminal ? &level : nullptr;
  // "-" and a name of an open descriptor are recorded through it, with the
  // header a pipe gets.
  const int descriptor =
      arguments.output == "-" ? StandardOutputDescriptor : DescriptorNamed(arguments.output);
  if (descriptor >= 0 && IsTerminal(descriptor))
    return UsageError("refusing to write audio to a terminal; name a file or a pipe", "record");
  if (descriptor >= 0) {
    options.stream = StreamThrough(descriptor);
    if (!options.stream) {
      Complain(arguments.output, std::string("cannot write: ") + std::strerror(errno));
      return ExitFailed;
    }
  }
  const RecorderStartResult started = StartSoundRecording(arguments.output.c_str(), options);
  if (started.status != RecorderStartStatus::Started) {
    SoundRecorderStop();
    std::error_code error;
    if (descriptor < 0 && LeavesAFile(started.status))
      std::filesystem::remove(FileSystemPath(arguments.output.c_str()), error);
    Complain(arguments.output, DescribeStartFailure(started));
    return ExitFailed;
  }

  using Clock = std::chrono::steady_clock;
  auto lastBlockAt = Clock::now();
  int32_t blocks = 0;
  while (!StopRequested) {
    const RecordingProgress progress = SoundRecorderProgress();
    const auto now = Clock::now();
    if (progress.blocks > blocks) {
      blocks = progress.blocks;
      lastBlockAt = now;
    }
    if (progress.ended) break;
    if (onTerminal) {
      // Time recorded: the whole blocks, and the part of the current one.
      const double partial =
          std::min(std::chrono::duration<double>(now - lastBlockAt).count(), 0.999);
      ShowTimeAndLevel(static_cast<double>(blocks) + partial, level.Peak());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int32_t count = SoundRecorderStop();
  if (onTerminal) {
    ShowTimeAndLevel(count, level.Peak());
    Print(stderr, "\n");
  }
  const RecordingProgress ended = SoundRecorderProgress();
  const std::string seconds = std::to_string(count) + " s";
  if (ended.nameLost) {
    // Removed, renamed or replaced while it was recorded.
    Complain(arguments.output,
             "no longer names the recording (removed, renamed or replaced while it ran): its " +
                 seconds +
                 (ended.nowAt.empty() ? " are lost with the file no name leads to"
                                      : " are in " + QuoteName(ended.nowAt)));
    return ExitFailed;
  }
  if (ended.writeError != 0) {
    Complain(arguments.output,
             std::string("cannot write: ") + std::strerror(ended.writeError) + "; kept " + seconds);
    return ExitFailed;
  }
  if (ended.inputLost) {
    Complain(arguments.output,
             "the audio input went away (its sound server or device); kept " + seconds);
    return ExitFailed;
  }
  Print(stderr, "adpcm68: %s: recorded %d s\n", QuoteName(arguments.output).c_str(), count);
  return ExitSuccess;
}

}  // namespace adpcm68::tool
