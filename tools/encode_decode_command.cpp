// SPDX-License-Identifier: MIT
#include "encode_decode_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "adpcm68/codec.hpp"
#include "cli.h"
#include "codec/codec.h"
#include "console.h"
#include "file_names.h"
#include "files/files.h"
#include "interruption.h"

namespace adpcm68::tool {

namespace {

const char* const EncodeHelp =
    "usage: adpcm68 encode [OPTIONS] IN.wav...\n"
    "\n"
    "Encodes 16-bit mono PCM WAV files (any rate), and FLAC, Ogg, MP3, AIFF,\n"
    "CAF, Wave64, RF64 and other audio files that hold 16-bit mono at 44100 Hz,\n"
    "into ADPCM68 streams, the reader chosen by the content. Each output is\n"
    "named after its input (sound.wav -> sound.adpcm68). A header\n"
    "written for a pipe (data size 0xFFFFFFFF, or 0 under a RIFF size of 0 or\n"
    "0xFFFFFFFF) is read to the end of the input. A stream stores no rate and\n"
    "plays at 44100 Hz: a file at another rate is encoded as it is, with a\n"
    "warning. Several files end with a summary line on stderr (\"40 files: 38\n"
    "converted, 2 skipped, 0 failed\").\n"
    "\n"
    "  -o, --output OUT       output file (one input only; - or /dev/stdout,\n"
    "                         /dev/fd/N: written through that descriptor)\n"
    "  --output-dir DIR       put the outputs in DIR, made if missing (its parent\n"
    "                         must exist; not for -: use -o)\n"
    "  -f, --force            overwrite existing outputs\n"
    "  -n, --skip-existing    leave outputs that exist as they are, counted as\n"
    "                         skipped (not with -f)\n"
    "  -j, --jobs N           convert N files at once (default: one per usable core)\n"
    "  --quality N            0 (default): the library's own encoder. 1-4 search for\n"
    "                         codes that decode closer to the input, each level\n"
    "                         slower than the one below; 3 and 4 also grow the\n"
    "                         step ahead of onsets (gains and costs measured in\n"
    "                         docs/quality.md); any decoder plays the result\n"
    "  --convert              take any audio file the readers take, any format,\n"
    "                         channels and rate: mix it to mono, resample it to\n"
    "                         44100 Hz, dither it to 16 bits\n"
    "  --no-progress          no progress bar (shown on a terminal for several\n"
    "                         files, or for one that takes over a second)\n"
    "  -q, --quiet            errors only: no progress bar, summary line, rate\n"
    "                         warning or note of what --convert did\n"
    "  --                     end of options; - alone reads stdin\n"
    "\n"
    "examples:\n"
    "  adpcm68 encode voice.wav\n"
    "  adpcm68 encode --quality 3 music.wav\n"
    "  adpcm68 encode --convert music-48k-stereo.wav\n"
    "  adpcm68 encode -n --output-dir streams recordings/*.wav\n"
    "  arecord -f S16_LE -c1 -r44100 -d 5 | adpcm68 encode - -o voice.adpcm68\n";

const char* const DecodeHelp =
    "usage: adpcm68 decode [OPTIONS] IN.adpcm68...\n"
    "\n"
    "Decodes ADPCM68 streams into 16-bit mono WAV (or FLAC) files. Each output\n"
    "is named after its input (sound.adpcm68 -> sound.wav). The stream stores no rate:\n"
    "the WAV header says 44100 Hz unless --rate names the rate it was made at.\n"
    "Several files end with a summary line on stderr (\"40 files: 38 converted,\n"
    "2 skipped, 0 failed\").\n"
    "\n"
    "  -o, --output OUT       output file (one input only; - or /dev/stdout,\n"
    "                         /dev/fd/N: written through that descriptor)\n"
    "  --output-dir DIR       put the outputs in DIR, made if missing (its parent\n"
    "                         must exist; not for -: use -o)\n"
    "  -r, --rate HZ          the sample rate the header states (default 44100)\n"
    "  --raw                  decode an input that starts as an audio file (WAV,\n"
    "                         FLAC, MP3, ...) too, a file or stdin (refused\n"
    "                         otherwise: encode takes audio files)\n"
    "  --format FORMAT        wav or flac (lossless, about half the size); without\n"
    "                         it an output named .flac is FLAC\n"
    "  -f, --force            overwrite existing outputs\n"
    "  -n, --skip-existing    leave outputs that exist as they are, counted as\n"
    "                         skipped (not with -f)\n"
    "  -j, --jobs N           convert N files at once (default: one per usable core)\n"
    "  --no-progress          no progress bar (shown on a terminal for several\n"
    "                         files, or for one that takes over a second)\n"
    "  -q, --quiet            errors only: no progress bar or summary line\n"
    "  --                     end of options; - alone reads stdin\n"
    "\n"
    "examples:\n"
    "  adpcm68 decode voice.adpcm68\n"
    "  adpcm68 decode --rate 8000 phone.adpcm68 -o phone.wav\n"
    "  adpcm68 decode voice.adpcm68 -o - | aplay\n";

struct Conversion {
  const char* name;
  const char* help;
  const char* inputSuffix;
  const char* outputSuffix;
  bool decodes;
};

const Conversion Encode{"encode", EncodeHelp, ".wav", ".adpcm68", false};
const Conversion Decode{"decode", DecodeHelp, ".adpcm68", ".wav", true};

struct Arguments {
  std::vector<std::string> inputs;
  std::string output;
  std::string outputDir;
  bool force = false;
  bool skipExisting = false;
  bool progress = true;
  bool quiet = false;
  unsigned jobs = 0;
  uint32_t rate = OutputSampleRate;
  int quality = 0;
  bool convert = false;
  bool raw = false;    // decode even what looks like a WAV file
  std::string format;  // decode: "wav" or "flac"; empty: from the output's name
};

enum : size_t {
  Output,
  OutputDir,
  Force,
  Jobs,
  Quiet,
  NoProgress,
  SkipExisting,
  Rate,
  Raw,
  Format,
  Quality,
  Convert
};

// Returns -1 when parsing succeeded, or the exit code to leave with.
int Parse(const Conversion& conversion, int argc, char** argv, Arguments& arguments) {
  const std::string quality = "a level from 0 to " + std::to_string(codec::MaxQuality);
  const std::string rate = "a rate in Hz from 1 to " + std::to_string(MaxRate);
  // In the order of the enum; a direction's own options only for it.
  std::vector<Option> options{
      {"output", 'o', true, "a name"},   {"output-dir", 0, true, "a name"},
      {"force", 'f', false, ""},         {"jobs", 'j', true, "a number of jobs from 1 to 1024"},
      {"quiet", 'q', false, ""},         {"no-progress", 0, false, ""},
      {"skip-existing", 'n', false, ""},
  };
  if (conversion.decodes) {
    options.push_back({"rate", 'r', true, rate.c_str()});
    options.push_back({"raw", 0, false, ""});
    options.push_back({"format", 0, true, "wav or flac"});
  } else {
    options.push_back({"quality", 0, true, quality.c_str()});
    options.push_back({"convert", 0, false, ""});
  }
  auto id = [&](size_t index) -> size_t {
    if (index < Rate) return index;
    return (conversion.decodes ? Rate : Quality) + (index - Rate);
  };
  auto take = [&](size_t index, const std::string& spelling, const char* value) -> int {
    unsigned long long number = 0;
    switch (id(index)) {
      case Output:
      case OutputDir:
        if (!*value) return UsageError(spelling + " needs a name", conversion.name);
        (id(index) == Output ? arguments.output : arguments.outputDir) = value;
        return -1;
      case Force:
        arguments.force = true;
        return -1;
      case Quiet:
        arguments.quiet = true;
        return -1;
      case NoProgress:
        arguments.progress = false;
        return -1;
      case SkipExisting:
        arguments.skipExisting = true;
        return -1;
      case Convert:
        arguments.convert = true;
        return -1;
      case Raw:
        arguments.raw = true;
        return -1;
      case Format:
        if (std::strcmp(value, "wav") != 0 && std::strcmp(value, "flac") != 0)
          return UsageError(spelling + " needs wav or flac", conversion.name);
        if (std::strcmp(value, "flac") == 0 && !FLACWriter::Available())
          return UsageError("this build writes WAV files only (built without libsndfile)",
                            conversion.name);
        arguments.format = value;
        return -1;
      case Jobs:
        if (!ParseDecimal(value, 1, 1024, number))
          return UsageError(spelling + " needs a number of jobs from 1 to 1024", conversion.name);
        arguments.jobs = static_cast<unsigned>(number);
        return -1;
      case Rate:
        if (!ParseDecimal(value, 1, MaxRate, number))
          return UsageError(spelling + " needs " + rate, conversion.name);
        arguments.rate = static_cast<uint32_t>(number);
        return -1;
      case Quality:
        if (!ParseDecimal(value, 0, codec::MaxQuality, number))
          return UsageError(spelling + " needs " + quality, conversion.name);
        arguments.quality = static_cast<int>(number);
        return -1;
      default:
        return -1;
    }
  };
  // A build without the sound-file reader (the Windows one) says what it
  // reads.
  const std::string help =
      std::string(conversion.help) +
      (SoundFileReader::Available()
           ? ""
           : "\nThis build reads and writes WAV files only (built without libsndfile).\n");
  const int parsed =
      ParseOptions(argc, argv, conversion.name, help.c_str(), options, take, arguments.inputs);
  if (parsed >= 0) return parsed;
  if (arguments.inputs.empty()) return UsageError("no input file", conversion.name);
  if (!arguments.output.empty() && arguments.inputs.size() > 1)
    return UsageError("-o takes one input only; use --output-dir for many", conversion.name);
  if (!arguments.output.empty() && !arguments.outputDir.empty())
    return UsageError("-o and --output-dir do not go together", conversion.name);
  if (arguments.force && arguments.skipExisting)
    return UsageError("-f and -n do not go together", conversion.name);
  if (!arguments.outputDir.empty() &&
      std::find(arguments.inputs.begin(), arguments.inputs.end(), "-") != arguments.inputs.end())
    return UsageError("standard input has no name to use in --output-dir; give it -o OUT",
                      conversion.name);
  return -1;
}

// Before anything is written: two inputs that would be written to one
// output (the same name in two folders with --output-dir, or names that
// meet through links or ".."), and an output that is an input, would leave
// only one of them.
int RefuseSharedOutputs(const Conversion& conversion, const Arguments& arguments,
                        const std::vector<std::string>& outputs) {
  std::map<std::string, size_t> inputAt;
  for (size_t i = 0; i < arguments.inputs.size(); ++i)
    if (arguments.inputs[i] != "-") inputAt.emplace(WhereOnDisk(arguments.inputs[i]), i);
  std::map<std::string, size_t> firstInput;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i] == "-" || DescriptorNamed(outputs[i]) >= 0) continue;
    const std::string key = WhereOnDisk(outputs[i]);
    const auto input = inputAt.find(key);
    if (input != inputAt.end() && input->second == i)
      return UsageError(QuoteName(arguments.inputs[i]) + " would be replaced by its own output",
                        conversion.name);
    if (input != inputAt.end())
      return UsageError(QuoteName(outputs[i]) + ", the output of " +
                            QuoteName(arguments.inputs[i]) + ", is an input too",
                        conversion.name);
    const auto [found, added] = firstInput.emplace(key, i);
    if (!added)
      return UsageError(QuoteName(arguments.inputs[found->second]) + " and " +
                            QuoteName(arguments.inputs[i]) + " would both be written to " +
                            QuoteName(outputs[i]),
                        conversion.name);
  }
  return -1;
}

// Standard input as the conversions read it: decode looks at its first
// bytes before anything is written, and a pipe's are then handed on.
struct StandardInputSource {
  uint8_t start[ContainerSniffBytes] = {};
  ConvertSource source = ConvertSource::StandardInput();
};

int RefuseAudioFile(const Conversion& conversion, const std::string& subject, Container container) {
  const std::string what =
      container == Container::RIFFWAVE ? "a WAV file" : ContainerName(container);
  const bool encodes = container == Container::RIFFWAVE ||
                       (SoundFileMayRead(container) && SoundFileReader::Available());
  return UsageError(subject + " is " + what +
                        (encodes ? ": 'adpcm68 encode' takes it" : ", not an ADPCM68 stream") +
                        " ('decode --raw' decodes its bytes as a stream all the same)",
                    conversion.name);
}

// decode takes any bytes as a stream, so an audio file given to it would
// decode to noise: an input that starts as a known container (WAV, FLAC,
// Ogg, MP3, AIFF, M4A, ...) is refused unless --raw. Standard input is
// looked at once, and at most one conversion reads it (the checks before
// this one see to that).
int RefuseAudioFileToDecode(const Conversion& conversion, const Arguments& arguments,
                            StandardInputSource& standardInput) {
  if (!conversion.decodes || arguments.raw) return -1;
  for (const std::string& input : arguments.inputs) {
    if (input == "-") {
      size_t got = 0;
      standardInput.source =
          LookAtStandardInput(standardInput.start, sizeof standardInput.start, got);
      const Container container = RecogniseContainer(standardInput.start, got);
      if (IsAudioFile(container)) return RefuseAudioFile(conversion, "standard input", container);
      continue;
    }
    // Other files that are not regular (a named pipe) are not looked at:
    // their bytes are read once, by the conversion.
    std::error_code error;
    if (!std::filesystem::is_regular_file(FileSystemPath(input.c_str()), error)) continue;
    std::FILE* file = OpenFilePath(input.c_str(), "rb");
    if (!file) continue;  // the conversion says why
    uint8_t start[ContainerSniffBytes] = {};
    const size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    const Container container = RecogniseContainer(start, got);
    if (IsAudioFile(container)) return RefuseAudioFile(conversion, QuoteName(input), container);
  }
  return -1;
}

bool HasSuffix(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char a = text[text.size() - suffix.size() + i];
    if ((a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) != suffix[i]) return false;
  }
  return true;
}

// sound.wav -> sound.adpcm68; a name without the input suffix gains the
// output suffix, so an output never replaces its own input.
std::string DeriveOutputName(const Conversion& conversion, const Arguments& arguments,
                             const std::string& input) {
  if (!arguments.output.empty()) return arguments.output;
  if (input == "-") return "-";
  const std::string from = conversion.inputSuffix;
  const std::string to = arguments.format == "flac" ? ".flac" : conversion.outputSuffix;
  std::string name = HasSuffix(input, from) && input.size() > from.size()
                         ? input.substr(0, input.size() - from.size()) + to
                         : input + to;
  // As UTF-8 on Windows, whatever the code page.
  if (!arguments.outputDir.empty())
    name = (std::filesystem::u8path(arguments.outputDir) / std::filesystem::u8path(name).filename())
               .u8string();
  return name;
}

// A missing --output-dir is made once, before any file is converted (its
// parent must be there, as for mkdir): otherwise every output of the batch
// would fail on it, each with a message of its own.
int MakeOutputDir(const std::string& dir) {
  if (dir.empty()) return -1;
  const std::filesystem::path path = FileSystemPath(dir.c_str());
  std::error_code made;
  std::filesystem::create_directory(path, made);
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return -1;
  const bool taken = !made || made == std::errc::file_exists;
  Complain(dir, taken ? "not a folder" : "cannot create the folder: " + made.message());
  return ExitFailed;
}

// An output that -n leaves as it is: a name that is there (a dangling link
// counts, as for an exclusive create); never standard output or a
// descriptor, which are written through.
bool OutputExists(const std::string& output) {
  if (output == "-" || DescriptorNamed(output) >= 0) return false;
  std::error_code error;
  return std::filesystem::exists(
      std::filesystem::symlink_status(FileSystemPath(output.c_str()), error));
}

// What became of a batch's files, for its summary line. An output whose
// bytes were written may still fail to be named, perhaps reported by
// another file's thread before its own has counted it.
struct Tally {
  size_t written = 0;
  size_t unnamed = 0;  // written, then not named: counted as skipped or failed
  size_t skipped = 0;
  size_t failed = 0;
};

void PrintSummary(size_t files, const Tally& tally) {
  Print(stderr, "%zu files: %zu converted, %zu skipped, %zu failed\n", files,
        tally.written - tally.unnamed, tally.skipped, tally.failed);
}

// decode writes FLAC where --format says so, or where it is not given and
// the output's name ends in .flac.
bool WritesFLAC(const Arguments& arguments, const std::string& output) {
  if (!arguments.format.empty()) return arguments.format == "flac";
  return output != "-" && HasSuffix(output, ".flac");
}

// Files converted at once are coded on one thread each, where a large
// buffer saves nothing: small ones keep the memory of many files at once
// near that of one.
constexpr size_t BatchBufferBytes = size_t{1} << 20;

// Outputs flushed to the device at once: a flush of each file system for
// each group, or for those finished within the longest hold.
constexpr size_t BatchGroup = 64;
constexpr uint32_t BatchLongestHoldMilliseconds = 1000;
// Descriptors the tool keeps open of its own (the standard streams, the
// signal watcher's pipe, a progress bar's terminal), and those one
// conversion opens at once (its input, its output, a folder or a probe
// while it is placed, a buffer's reader).
constexpr size_t DescriptorsOfTheTool = 8;
constexpr size_t DescriptorsOfAConversion = 6;

// As many conversions at once as `free` descriptors serve beside the
// tool's own, and at least one: a low limit (ulimit -n) slows a batch
// rather than failing its files.
unsigned JobsThatFit(size_t free) {
  if (free <= DescriptorsOfTheTool + DescriptorsOfAConversion) return 1;
  return static_cast<unsigned>(
      std::min<size_t>((free - DescriptorsOfTheTool) / DescriptorsOfAConversion, UINT32_MAX));
}

// A buffer at a time, so that memory stays small whatever the input's
// size; the searching encoder takes the whole file.
ConvertResult ConvertOne(const Conversion& conversion, const ConvertSource& source,
                         const std::string& output, ConvertOptions options, PCMConversion* pcm,
                         OutputBatch* outputs, bool flac) {
  const bool batch = options.threads == 1;
  if (batch) options.bufferBytes = BatchBufferBytes;
  // A target naming an open descriptor is written through a copy of it,
  // which shares its position and its appending.
  const int descriptor = DescriptorNamed(output);
  std::FILE* stream = nullptr;
  if (descriptor >= 0) {
    stream = StreamThrough(descriptor);
    if (!stream) {
      ConvertResult result;
      result.status = ConvertStatus::TargetUncreatable;
      result.systemError = errno;
      return result;
    }
  }
  ConvertSink sink = stream ? ConvertSink::OpenFile(stream) : ConvertSink::Named(output);
  sink.batch = outputs;
  ConvertResult result;
  FLACWriter writer;
  if (conversion.decodes)
    result = flac ? DecodeADPCM68Into(source, sink, options, writer)
                  : DecodeADPCM68(source, sink, options);
  else
    result = EncodeAudio(source, sink, options, *pcm);
  if (stream && std::fclose(stream) != 0 && result.status == ConvertStatus::Done) {
    result.status = ConvertStatus::TargetWriteFailed;
    result.systemError = errno;
  }
  return result;
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Clock(double seconds) {
  const long whole = std::lround(seconds);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// "[######------------------] 12/40 files  120.5/400.0 MB  0:12 done  10.0 MB/s  0:28 left"
// on stderr; one file leaves out the count of files. Bytes are counted as
// they are coded. A single file's bar appears only once it has taken a
// second: a quick conversion prints nothing.
class ProgressBar {
 public:
  ProgressBar(size_t files, uint64_t bytes) : files_(files), bytes_(bytes) {}

  void Draw(size_t filesDone, uint64_t bytesDone) {
    constexpr int Width = 24;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (!drawn_ && files_ == 1 && elapsed < 1) return;
    double fraction =
        bytes_ ? static_cast<double>(bytesDone) / bytes_ : static_cast<double>(filesDone) / files_;
    fraction = std::min(fraction, 1.0);
    const int filled = static_cast<int>(fraction * Width);
    std::string line = "[" + std::string(filled, '#') + std::string(Width - filled, '-') + "]";
    if (files_ > 1)
      line += " " + std::to_string(filesDone) + "/" + std::to_string(files_) + " files";
    line += "  " + Megabytes(bytesDone) + (bytes_ ? "/" + Megabytes(bytes_) : "");
    line += "  " + Clock(elapsed) + " done";
    if (elapsed > 0.5 && bytesDone > 0) {
      const double rate = static_cast<double>(bytesDone) / elapsed;
      char text[32];
      std::snprintf(text, sizeof text, "  %.1f MB/s", rate / 1e6);
      line += text;
      if (bytes_ && fraction > 0.01 && fraction < 1)
        line += "  " + Clock(static_cast<double>(bytes_ - bytesDone) / rate) + " left";
    }
    Print(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  // Clears the bar so that a message starts on a clean line.
  void Clear() {
    if (drawn_) Print(stderr, "\r\033[K");
  }

  // The last state: a batch always ends with its bar, even one whose files
  // were all done before it was first drawn; a single file only where its
  // bar was shown.
  void Finish(size_t filesDone, uint64_t bytesDone) {
    if (!drawn_ && files_ == 1) return;
    Draw(filesDone, bytesDone);
    Print(stderr, "\n");
  }

 private:
  size_t files_;
  uint64_t bytes_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool drawn_ = false;
};

// A WAV file encoded as it is at another rate than 44100 Hz plays at the
// wrong speed: the stream stores no rate. (Other audio files are taken as
// they are at 44100 Hz only.)
std::string RateNote(const Conversion& conversion, const Arguments& arguments,
                     const ConvertResult& result) {
  if (conversion.decodes || arguments.convert || result.wav.status != WAVStatus::Accepted ||
      result.wav.sampleRate == OutputSampleRate)
    return "";
  return DescribeStreamRate(result.wav.sampleRate);
}

int Run(const Conversion& conversion, int argc, char** argv) {
  Arguments arguments;
  const int parsed = Parse(conversion, argc, argv, arguments);
  if (parsed >= 0) return parsed;

  std::vector<std::string> outputs;
  for (const std::string& input : arguments.inputs)
    outputs.push_back(DeriveOutputName(conversion, arguments, input));
  const int shared = RefuseSharedOutputs(conversion, arguments, outputs);
  if (shared >= 0) return shared;
  size_t toStdout = 0;
  for (const std::string& output : outputs) toStdout += output == "-";
  if (toStdout > 1) return UsageError("only one conversion can write to stdout", conversion.name);
  for (const std::string& output : outputs) {
    const int descriptor = output == "-" ? StandardOutputDescriptor : DescriptorNamed(output);
    if (descriptor >= 0 && IsTerminal(descriptor))
      return UsageError("refusing to write binary data to a terminal; use -o FILE",
                        conversion.name);
  }
  // A FLAC file states its rate in 20 bits.
  constexpr uint32_t MaxFLACRate = 655350;
  if (conversion.decodes && arguments.rate > MaxFLACRate)
    for (const std::string& output : outputs)
      if (WritesFLAC(arguments, output))
        return UsageError("a FLAC file holds rates up to 655350 Hz; write a WAV file for " +
                              std::to_string(arguments.rate) + " Hz",
                          conversion.name);
  // Last, as it reads standard input.
  StandardInputSource standardInput;
  const int wav = RefuseAudioFileToDecode(conversion, arguments, standardInput);
  if (wav >= 0) return wav;
  const int folder = MakeOutputDir(arguments.outputDir);
  if (folder >= 0) return folder;

  LetOversizedWritesFail();

  const size_t files = arguments.inputs.size();
  unsigned jobs = arguments.jobs ? arguments.jobs : UsableCores();
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files)));
  if (files > 1) jobs = std::min(jobs, JobsThatFit(FreeDescriptors()));
  ConvertOptions options;
  options.exclusive = !arguments.force;
  options.sampleRate = arguments.rate;
  options.quality = arguments.quality;
  // Files at once, or one file on every core: not both.
  options.threads = jobs > 1 ? 1 : 0;
  // A header written for a pipe means "to the end of the input".
  options.pipeHeaders = true;

  std::vector<uint64_t> sizes(files, 0);
  uint64_t totalBytes = 0;
  for (size_t i = 0; i < files; ++i) {
    std::error_code error;
    if (arguments.inputs[i] != "-")
      sizes[i] = std::filesystem::file_size(FileSystemPath(arguments.inputs[i].c_str()), error);
    if (error) sizes[i] = 0;
    totalBytes += sizes[i];
  }

  const bool showProgress =
      arguments.progress && !arguments.quiet && IsTerminal(StandardErrorDescriptor);
  // Each file's bytes coded so far, added to by its conversion as it codes.
  std::unique_ptr<std::atomic<uint64_t>[]> coded(new std::atomic<uint64_t>[files]);
  for (size_t i = 0; i < files; ++i) coded[i].store(0);
  ProgressBar bar(files, totalBytes);
  std::mutex mutex;  // guards the counters below, stderr and the bar
  std::condition_variable changed;
  size_t filesDone = 0;
  uint64_t bytesDone = 0;
  Tally tally;
  // With -n an output that is there, found before or (made meanwhile) by
  // the conversion, is skipped rather than failed.
  auto skipped = [&](ConvertStatus status) {
    return arguments.skipExisting && status == ConvertStatus::TargetExists;
  };
  std::atomic<size_t> next{0};

  // Many outputs are flushed to the device a group at a time, not one by
  // one; each is named once its group is on the device, which is at most
  // about a second after it was finished.
  std::unique_ptr<OutputBatch> batch;
  if (files > 1) {
    batch.reset(new OutputBatch(BatchGroup, BatchLongestHoldMilliseconds));
    // Held outputs keep their descriptors: those the conversions need are
    // left free.
    batch->LeaveDescriptorsFree(DescriptorsOfTheTool + jobs * DescriptorsOfAConversion);
  }
  // From the first output created until the last is finished, a stop
  // request names what is finished and removes the rest.
  CleanExitOnSignal cleanExit;
  if (batch) {
    cleanExit.FinishFirst([&batch] {
      try {
        batch->CommitAll();
      } catch (...) {
        // What could not be named is removed with the rest.
      }
    });
  }
  // Memory that runs out outside a conversion (its report, a commit's
  // list) ends the batch as a stop request would, but for the status.
  auto endWithoutMemory = [&](const std::string& name) {
    try {
      Complain(name, "not enough memory");
    } catch (...) {
      std::fputs("adpcm68: not enough memory\n", stderr);
    }
    cleanExit.EndNow(ExitFailed);
  };
  auto report = [&](const std::vector<BatchFailure>& failures) {
    for (const BatchFailure& failure : failures) {
      ++tally.unnamed;
      if (skipped(failure.status)) {
        ++tally.skipped;
        continue;
      }
      ConvertResult result;
      result.status = failure.status;
      result.systemError = failure.systemError;
      if (showProgress) bar.Clear();
      Complain(failure.name, DescribeFailure(result));
      ++tally.failed;
    }
  };
  auto commitDue = [&] {
    if (!batch) return;
    std::vector<BatchFailure> failures = batch->CommitGroup();
    std::lock_guard<std::mutex> lock(mutex);
    report(failures);
  };
  auto convert = [&](size_t i) {
    PCMConversion pcm;
    ConvertResult result;
    ConvertOptions counted = options;
    counted.bytesCoded = &coded[i];
    const std::string& input = arguments.inputs[i];
    if (arguments.skipExisting && OutputExists(outputs[i])) {
      result.status = ConvertStatus::TargetExists;
    } else {
      try {
        const ConvertSource source =
            input == "-" ? standardInput.source : ConvertSource::File(input.c_str());
        counted.convert = arguments.convert;
        result = ConvertOne(conversion, source, outputs[i], counted, &pcm, batch.get(),
                            conversion.decodes && WritesFLAC(arguments, outputs[i]));
      } catch (const std::bad_alloc&) {
        result.status = ConvertStatus::OutOfMemory;
      }
    }
    commitDue();
    std::lock_guard<std::mutex> lock(mutex);
    const std::string note = result.status != ConvertStatus::Done ? std::string()
                             : !pcm.did.empty()                   ? pcm.did
                                                : RateNote(conversion, arguments, result);
    if (skipped(result.status)) {
      ++tally.skipped;
    } else if (result.status != ConvertStatus::Done) {
      if (showProgress) bar.Clear();
      const bool refused = !pcm.refusal.empty();
      Complain(IsTargetFailure(result.status) ? outputs[i] : input,
               refused ? pcm.refusal : DescribeFailure(result));
      ++tally.failed;
    } else {
      ++tally.written;
      const std::string lengthFromFile = DescribeLengthFromFile(result.wav);
      if ((!note.empty() || !lengthFromFile.empty()) && !arguments.quiet) {
        if (showProgress) bar.Clear();
        if (!lengthFromFile.empty()) Complain(input, lengthFromFile);
        if (!note.empty()) Complain(input, note);
      }
    }
    ++filesDone;
    bytesDone += sizes[i];
    coded[i].store(0);  // counted whole in bytesDone now
    changed.notify_all();
  };
  auto worker = [&] {
    for (size_t i; (i = next++) < files;) {
      try {
        convert(i);
      } catch (const std::bad_alloc&) {
        endWithoutMemory(arguments.inputs[i]);
      }
    }
  };
  // The files are converted on worker threads while this one shows the
  // progress and commits the outputs that have waited long enough. A
  // worker thread that cannot start leaves its share to the others, and
  // where none can, this thread converts them all.
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) {
    try {
      workers.emplace_back(worker);
    } catch (...) {
      break;
    }
  }
  if (workers.empty()) {
    worker();
  } else {
    try {
      std::unique_lock<std::mutex> lock(mutex);
      // Finished files count whole; those under way, as far as they are coded.
      auto bytesSoFar = [&] {
        uint64_t bytes = bytesDone;
        for (size_t i = 0; i < files; ++i)
          bytes += sizes[i] ? std::min<uint64_t>(coded[i].load(), sizes[i]) : coded[i].load();
        return bytes;
      };
      while (filesDone < files) {
        if (showProgress) bar.Draw(filesDone, bytesSoFar());
        changed.wait_for(lock, std::chrono::milliseconds(200));
        lock.unlock();
        commitDue();
        lock.lock();
      }
      if (showProgress) bar.Finish(filesDone, bytesSoFar());
    } catch (const std::bad_alloc&) {
      endWithoutMemory(conversion.name);
    }
  }
  for (std::thread& thread : workers) thread.join();
  try {
    if (batch) report(batch->CommitAll());
    if (files > 1 && !arguments.quiet) PrintSummary(files, tally);
  } catch (const std::bad_alloc&) {
    endWithoutMemory(conversion.name);
  }
  return tally.failed ? ExitFailed : ExitSuccess;
}

}  // namespace

int RunEncode(int argc, char** argv) { return Run(Encode, argc, argv); }
int RunDecode(int argc, char** argv) { return Run(Decode, argc, argv); }

}  // namespace adpcm68::tool
