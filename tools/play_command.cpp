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
    "Plays ADPCM68 streams, and 16-bit mono WAV files, through the default\n"
    "audio output, one after another, without converting them first. The\n"
    "stream stores no rate: it plays at 44100 Hz unless --rate names the rate\n"
    "it was made at; a WAV file plays at the rate its header states. On a\n"
    "terminal, shows the time played beside the whole length (of a file, not\n"
    "a pipe) and the level. Ctrl-C (or SIGTERM) stops at once, with exit\n"
    "status 130.\n"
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
// A WAV file's chunks before its samples are looked for in this much of it.
constexpr size_t WAVHeaderSearch = 1 << 16;

volatile std::sig_atomic_t StopRequested = 0;

void RequestStop() { StopRequested = 1; }

struct PlayArguments {
  std::vector<std::string> files;
  uint32_t rate = OutputSampleRate;
};

int ParsePlayArguments(int argc, char** argv, PlayArguments& arguments) {
  const std::vector<Option> options{{"rate", 'r', true, "a rate in Hz from 1 to 1000000"}};
  const int parsed = ParseOptions(
      argc, argv, "play", PlayHelp, options,
      [&](size_t, const std::string& spelling, const char* value) -> int {
        unsigned long long rate = 0;
        if (!ParseDecimal(value, 1, 1000000, rate))
          return UsageError(spelling + " needs a rate in Hz from 1 to 1000000", "play");
        arguments.rate = static_cast<uint32_t>(rate);
        return -1;
      },
      arguments.files);
  if (parsed >= 0) return parsed;
  if (arguments.files.empty()) return UsageError("no input file", "play");
  return -1;
}

// One input as little-endian samples, a window at a time: a WAV file's data
// chunk as it stands, or a stream decoded on the way.
class SampleSource {
 public:
  ~SampleSource() {
    if (file_ && file_ != stdin) std::fclose(file_);
  }

  // False with the reason when the file cannot be played.
  bool Open(const std::string& path, uint32_t streamRate, std::string& reason) {
    file_ = path == "-" ? stdin : OpenFilePath(path.c_str(), "rb");
    if (!file_) {
      reason = std::string("cannot open: ") + std::strerror(errno);
      return false;
    }
    head_.resize(WAVHeaderSearch);
    head_.resize(std::fread(head_.data(), 1, head_.size(), file_));
    if (std::ferror(file_)) {
      reason = std::string("cannot read: ") + std::strerror(errno);
      return false;
    }
    std::error_code error;
    const std::filesystem::path name = FileSystemPath(path.c_str());
    if (path != "-" && std::filesystem::is_regular_file(name, error))
      fileSize_ = std::filesystem::file_size(name, error);
    if (error) fileSize_ = 0;
    if (StartsRIFFWAVE(head_.data(), head_.size())) return OpenWAV(reason);
    rate_ = streamRate;
    samples_ = 2 * fileSize_;
    return true;
  }

  uint32_t rate() const { return rate_; }

  // The seconds the whole file plays for; below 0 where that is not known
  // (a pipe).
  double seconds() const { return fileSize_ ? static_cast<double>(samples_) / rate_ : -1; }

  // Fills `out` with up to WindowSamples samples; 0 at the end.
  size_t Read(uint8_t* out) { return wav_ ? ReadWAV(out) : ReadStream(out); }

  bool failed() const { return std::ferror(file_) != 0; }

 private:
  // The chunks found in the first bytes say where the samples are; a data
  // chunk longer than the file (a recording cut off) plays as far as it goes.
  bool OpenWAV(std::string& reason) {
    const WAVLayout layout = ParseWAV(head_.data(), head_.size());
    const bool found = layout.status == WAVStatus::Accepted ||
                       (layout.status == WAVStatus::DataPastEnd && layout.hasData);
    if (!found) {
      reason = "cannot play: " + DescribeWAVProblem(layout);
      return false;
    }
    wav_ = true;
    rate_ = layout.sampleRate ? layout.sampleRate : OutputSampleRate;
    dataLeft_ = layout.dataSize & ~uint64_t{1};
    // A data chunk longer than the file plays as far as the file goes.
    if (fileSize_ > layout.dataOffset)
      samples_ = std::min<uint64_t>(dataLeft_, fileSize_ - layout.dataOffset) / 2;
    if (layout.dataOffset < head_.size()) {
      headUsed_ = static_cast<size_t>(layout.dataOffset);
    } else {
      // The samples start beyond what was read: skip to them.
      headUsed_ = head_.size();
      for (uint64_t skip = layout.dataOffset - head_.size(); skip > 0;) {
        uint8_t scratch[4096];
        const size_t got = std::fread(scratch, 1, std::min<uint64_t>(skip, sizeof scratch), file_);
        if (got == 0) break;
        skip -= got;
      }
    }
    return true;
  }

  // What is left of the bytes read first, then the file.
  size_t ReadBytes(uint8_t* out, size_t wanted) {
    size_t got = std::min(wanted, head_.size() - headUsed_);
    std::memcpy(out, head_.data() + headUsed_, got);
    headUsed_ += got;
    while (got < wanted && !StopRequested) {
      const size_t more = std::fread(out + got, 1, wanted - got, file_);
      if (more == 0) break;
      got += more;
    }
    return got;
  }

  size_t ReadWAV(uint8_t* out) {
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(dataLeft_, WindowSamples * 2));
    const size_t samples = ReadBytes(out, wanted) / 2;
    dataLeft_ -= samples * 2;
    return samples;
  }

  size_t ReadStream(uint8_t* out) {
    uint8_t stream[WindowSamples / 2];
    int16_t samples[WindowSamples];
    const size_t bytes = ReadBytes(stream, sizeof stream);
    decoder_.Decode(stream, bytes, samples);
    for (size_t i = 0; i < 2 * bytes; ++i)
      WriteU16LE(out + 2 * i, static_cast<uint16_t>(samples[i]));
    return 2 * bytes;
  }

  std::FILE* file_ = nullptr;
  uint64_t fileSize_ = 0;  // of a regular file; 0 for a pipe or a device
  uint64_t samples_ = 0;   // what the whole file plays, where its size is known
  std::vector<uint8_t> head_;
  size_t headUsed_ = 0;
  bool wav_ = false;
  uint64_t dataLeft_ = 0;
  uint32_t rate_ = OutputSampleRate;
  codec::StreamDecoder decoder_;
};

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
    Complain(path, std::string("cannot read: ") + std::strerror(errno));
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
  return anyFailed ? ExitFailed : ExitSuccess;
}

}  // namespace adpcm68::tool
