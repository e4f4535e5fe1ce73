#include "record_command.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cli.h"
#include "files.h"
#include "level_meter.h"

namespace adpcm68::tool {

namespace {

const char* const RecordHelp =
    "usage: adpcm68 record [-f] [-d SECONDS] OUT.wav\n"
    "\n"
    "Records the default audio input into a 44100 Hz 16-bit mono WAV file in\n"
    "whole seconds, until the duration is reached or Ctrl-C (or SIGTERM).\n"
    "On a terminal, shows the time recorded and the input level.\n"
    "\n"
    "  -d, --duration SECONDS   stop after this many seconds, rounded up to\n"
    "                           whole seconds\n"
    "  -f, --force              overwrite an existing file\n"
    "\n"
    "example: adpcm68 record -d 10 memo.wav\n";

volatile std::sig_atomic_t StopRequested = 0;

void RequestStop(int) { StopRequested = 1; }

struct RecordArguments {
  std::string output;
  double seconds = 0;  // 0: until interrupted
  bool force = false;
};

int ParseRecordArguments(int argc, char** argv, RecordArguments& arguments) {
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      if (!arguments.output.empty()) return UsageError("record takes one output file", "record");
      arguments.output = argument;
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      std::fputs(RecordHelp, stdout);
      return ExitSuccess;
    } else if (argument == "-f" || argument == "--force") {
      arguments.force = true;
    } else if (argument == "-d" || argument == "--duration") {
      char* end = nullptr;
      if (i + 1 == argc) return UsageError(argument + " needs a number of seconds", "record");
      arguments.seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(arguments.seconds > 0) || arguments.seconds > 48000)
        return UsageError("bad duration '" + std::string(argv[i]) + "'", "record");
    } else {
      return UsageError("unknown option '" + argument + "'", "record");
    }
  }
  if (arguments.output.empty()) return UsageError("no output file", "record");
  return -1;
}

std::string DescribeStartFailure(const RecorderStartResult& result) {
  switch (result.status) {
    case RecorderStartStatus::PathUnusable:
      return "the name cannot be used as a file name";
    case RecorderStartStatus::FileUncreatable:
      return std::string("cannot create: ") + std::strerror(result.systemError);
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

// The peak of the newest whole block in the file, or -1 if there is none.
int NewestBlockPeak(std::FILE* file, long blocks) {
  static uint8_t block[RecorderBlockBytes];
  if (blocks <= 0 || std::fseek(file, 44 + (blocks - 1) * long{RecorderBlockBytes}, SEEK_SET) != 0)
    return -1;
  if (std::fread(block, 1, sizeof block, file) != sizeof block) return -1;
  return PeakOf(block, sizeof block / 2);
}

}  // namespace

int RunRecord(int argc, char** argv) {
  RecordArguments arguments;
  const int parsed = ParseRecordArguments(argc, argv, arguments);
  if (parsed >= 0) return parsed;
  std::u16string widePath;
  if (!ToUTF16(arguments.output, widePath)) {
    Complain(arguments.output, "cannot record to a name that is not valid UTF-8");
    return ExitFailed;
  }

  // The tool creates the file first, exclusively unless -f is given, so
  // that no existing file is overwritten by accident.
  std::FILE* probe = std::fopen(arguments.output.c_str(), arguments.force ? "wb" : "wbx");
  if (!probe) {
    Complain(arguments.output, errno == EEXIST
                                   ? "exists (use -f to overwrite)"
                                   : std::string("cannot create: ") + std::strerror(errno));
    return ExitFailed;
  }
  std::fclose(probe);

  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);
  // A file-size limit then fails a block's write, which ends the recording
  // with its whole seconds and a header that states them.
  std::signal(SIGXFSZ, SIG_IGN);
  // The duration is counted in the blocks the recorder writes, and the
  // recorder itself ends capture after the last one, however fast the
  // device delivers.
  const RecorderStartResult started =
      StartSoundRecording(widePath.c_str(), BlocksFor(arguments.seconds));
  if (started.status != RecorderStartStatus::Started) {
    SoundRecorderStop();
    std::remove(arguments.output.c_str());
    Complain(arguments.output, DescribeStartFailure(started));
    return ExitFailed;
  }

  const bool onTerminal = isatty(STDERR_FILENO);
  std::FILE* reader = onTerminal ? std::fopen(arguments.output.c_str(), "rb") : nullptr;
  using Clock = std::chrono::steady_clock;
  auto lastBlockAt = Clock::now();
  int32_t blocks = 0;
  int peak = -1;
  while (!StopRequested) {
    const RecordingProgress progress = SoundRecorderProgress();
    const auto now = Clock::now();
    if (progress.blocks > blocks) {
      blocks = progress.blocks;
      lastBlockAt = now;
      if (reader) peak = NewestBlockPeak(reader, blocks);
    }
    if (progress.ended) break;
    if (onTerminal) {
      // Time recorded: the whole blocks, and the part of the current one.
      const double partial =
          std::min(std::chrono::duration<double>(now - lastBlockAt).count(), 0.999);
      ShowTimeAndLevel(static_cast<double>(blocks) + partial, peak);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (reader) std::fclose(reader);
  const int32_t count = SoundRecorderStop();
  if (onTerminal) {
    ShowTimeAndLevel(count, peak);
    std::fprintf(stderr, "\n");
  }
  const int writeError = SoundRecorderProgress().writeError;
  if (writeError != 0) {
    Complain(arguments.output, std::string("cannot write: ") + std::strerror(writeError) +
                                   "; kept " + std::to_string(count) + " s");
    return ExitFailed;
  }
  std::fprintf(stderr, "adpcm68: %s: recorded %d s\n", arguments.output.c_str(), count);
  return ExitSuccess;
}

}  // namespace adpcm68::tool
