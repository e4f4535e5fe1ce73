// SPDX-License-Identifier: MIT
#include "play_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adpcm68/codec.hpp"
#include "audio_output.h"
#include "cli.h"
#include "console.h"
#include "files/files.h"
#include "interruption.h"
#include "level_meter.h"

namespace adpcm68::tool {

namespace {

const char* const PlayHelp =
    "usage: adpcm68 play [OPTIONS] FILE...\n"
    "\n"
    "Plays ADPCM68 streams, and audio files (WAV, FLAC, Ogg, MP3, AIFF, ...),\n"
    "through the default audio output, one after another, without converting\n"
    "them first. The stream stores no rate: it plays at 44100 Hz unless --rate\n"
    "names the rate it was made at; an audio file plays at its own rate, its\n"
    "channels mixed to mono. On a terminal, shows the time played beside the\n"
    "whole length (of a file, not a pipe) and the level. Ctrl-C (or SIGTERM)\n"
    "stops at once, with exit status 130.\n"
    "\n"
    "  -r, --rate HZ    the rate a stream plays at (default 44100)\n"
    "  --               end of options; - alone reads stdin\n"
    "\n"
    "examples:\n"
    "  adpcm68 play voice.adpcm68\n"
    "  adpcm68 play --rate 8000 phone.adpcm68\n";

constexpr int ExitInterrupted = 130;
// Samples handed to the output at a time: short enough that the level and
// the time follow the sound closely.
constexpr size_t WindowSamples = 4096;

// Written by the signal handler, hence the type the language lets a handler set. Nothing clears
// it, so one request ends the whole run, not just the current file.
volatile std::sig_atomic_t StopRequested = 0;

void RequestStop() { StopRequested = 1; }

struct PlayArguments {
  std::vector<std::string> files;
  uint32_t rate = OutputSampleRate;
};

int ParsePlayArguments(int argc, char** argv, PlayArguments& arguments) {
  const std::string needs = "a rate in Hz from 1 to " + std::to_string(MaxRate);
  const std::vector<Option> options{{"rate", 'r', true, needs.c_str()}};
  const int parsed = ParseOptions(
      argc, argv, "play", PlayHelp, options,
      [&](size_t, const std::string& spelling, const char* value) -> int {
        unsigned long long rate = 0;
        if (!ParseDecimal(value, 1, MaxRate, rate))
          return UsageError(spelling + " needs " + needs, "play");
        arguments.rate = static_cast<uint32_t>(rate);
        return -1;
      },
      arguments.files);
  if (parsed >= 0) return parsed;
  if (arguments.files.empty()) return UsageError("no input file", "play");
  return -1;
}

// One input as little-endian 16-bit mono samples, a window at a time:
// any audio file the readers take, mixed to mono at its own rate, or an
// ADPCM68 stream decoded on the way at the rate asked for.
class SampleSource {
 public:
  // False with the reason when the file cannot be played.
  bool Open(const std::string& path, uint32_t streamRate, std::string& reason) {
    AudioReader::Options options;
    options.stage = AudioReader::Stage::Mono16;
    options.decodeStreams = true;
    options.streamRate = streamRate;
    // A recording cut off plays as far as it goes.
    options.takeTruncated = true;
    int systemError = 0;
    const ConvertSource source =
        path == "-" ? ConvertSource::StandardInput() : ConvertSource::File(path.c_str());
    const ConvertStatus status = reader_.Open(source, options, report_, systemError);
    if (status == ConvertStatus::Done) return true;
    reason = Reason(status, systemError);
    return false;
  }

  uint32_t rate() const { return reader_.format().rate; }

  // The seconds the whole file plays for; below 0 where that is not known
  // (a pipe).
  double seconds() const {
    const uint64_t frames = reader_.frames();
    if (frames == UINT64_MAX || rate() == 0) return -1;
    return static_cast<double>(frames) / rate();
  }

  // Fills `out` with up to WindowSamples samples; 0 at the end.
  size_t Read(uint8_t* out) {
    while (used_ == pending_.size() && !failed_ && !ended_ && !StopRequested) {
      const uint8_t* data = nullptr;
      size_t frames = 0;
      int systemError = 0;
      const ConvertStatus status = reader_.Read(data, frames, report_, systemError);
      if (status != ConvertStatus::Done) {
        failed_ = true;
        error_ = Reason(status, systemError);
        break;
      }
      if (frames == 0) ended_ = true;
      pending_.assign(data, data + 2 * frames);
      used_ = 0;
    }
    const size_t bytes = std::min(pending_.size() - used_, 2 * WindowSamples);
    if (bytes) std::memcpy(out, pending_.data() + used_, bytes);
    used_ += bytes;
    return bytes / 2;
  }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  std::string Reason(ConvertStatus status, int systemError) {
    if (status == ConvertStatus::Rejected) return "cannot play: " + report_.refusal;
    ConvertResult result;
    result.status = status;
    result.systemError = systemError;
    return DescribeFailure(result);
  }

  AudioReader reader_;
  PCMConversion report_;
  std::vector<uint8_t> pending_;
  size_t used_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
};

// FileFailed lets the next file play; NoOutput and Stopped end the command.
enum class Outcome { Played, FileFailed, NoOutput, Stopped };

Outcome PlayOne(const std::string& path, const PlayArguments& arguments, bool onTerminal) {
  SampleSource source;
  std::string reason;
  if (!source.Open(path, arguments.rate, reason)) {
    Complain(path, reason);
    return Outcome::FileFailed;
  }
  std::unique_ptr<AudioOutput> output = OpenAudioOutput(source.rate(), reason);
  if (!output) {
    Complain("play", reason);
    return Outcome::NoOutput;
  }
  if (onTerminal) Print(stderr, "%s\n", QuoteName(path).c_str());
  uint8_t samples[2 * WindowSamples];
  uint64_t queued = 0;
  bool playing = true;
  for (size_t count; playing && (count = source.Read(samples)) > 0;) {
    playing = output->Play(samples, count, StopRequested);
    queued += count;
    if (onTerminal)
      ShowTimeAndLevel(static_cast<double>(queued - output->Pending()) / source.rate(),
                       PeakOf(samples, count), source.seconds());
  }
  if (playing) output->Finish(StopRequested);
  if (onTerminal) {
    if (!StopRequested && playing)
      ShowTimeAndLevel(static_cast<double>(queued) / source.rate(), -1, source.seconds());
    Print(stderr, "\n");
  }
  if (StopRequested) return Outcome::Stopped;
  if (!playing) {
    Complain(path, output->error());
    return Outcome::FileFailed;
  }
  if (source.failed()) {
    Complain(path, source.error());
    return Outcome::FileFailed;
  }
  return Outcome::Played;
}

}  // namespace

int RunPlay(int argc, char** argv) {
  PlayArguments arguments;
  const int parsed = ParsePlayArguments(argc, argv, arguments);
  if (parsed >= 0) return parsed;
  // A read from a pipe is cut short too.
  CatchStopRequests(RequestStop, true);
  const bool onTerminal = IsTerminal(StandardErrorDescriptor);
  bool anyFailed = false;
  for (const std::string& path : arguments.files) {
    switch (PlayOne(path, arguments, onTerminal)) {
      case Outcome::Played:
        break;
      case Outcome::FileFailed:
        anyFailed = true;
        break;
      case Outcome::NoOutput:
        return ExitFailed;
      case Outcome::Stopped:
        return ExitInterrupted;
    }
  }
  // One file that failed makes the whole run fail, even if the others played.
  return anyFailed ? ExitFailed : ExitSuccess;
}

}  // namespace adpcm68::tool
