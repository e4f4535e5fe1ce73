// SPDX-License-Identifier: MIT
#include "info_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "files/files.h"

namespace adpcm68::tool {

namespace {

const char* const InfoHelp =
    "usage: adpcm68 info FILE...\n"
    "\n"
    "For a WAV file (one that starts with RIFF): the chunks the reader walks,\n"
    "the format, the duration, and whether 'adpcm68 encode' accepts it, and if\n"
    "not, why. Another audio file (FLAC, Ogg, MP3, AIFF, CAF, RF64, M4A, ...)\n"
    "is named, with its format, channels, rate and duration where it can be\n"
    "read. Any other file is read as an ADPCM68 stream: its sample count and\n"
    "its duration at 44100 Hz. A recording cut off before its stop (its\n"
    "header still the recorder's placeholder) is named as such, with the\n"
    "seconds 'adpcm68 repair' would keep.\n"
    "\n"
    "example: adpcm68 info *.wav\n";

// ParseWAV calls this during its walk, so the chunk lines come out before anything drawn from the
// finished layout.
struct ChunkPrinter : ChunkVisitor {
  void OnChunk(const uint8_t id[4], uint32_t size, uint64_t offset) override {
    char name[5];
    // The id is raw file data, so bytes outside 0x20 to 0x7E print as '?' and no control byte
    // reaches the terminal: "fmt" followed by a zero byte shows as 'fmt?'.
    for (int i = 0; i < 4; ++i)
      name[i] = id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
    name[4] = '\0';
    Print(stdout, "  chunk '%s' at %llu: %u bytes\n", name, static_cast<unsigned long long>(offset),
          size);
  }
};

// PCM, IEEE float, A-law and mu-law take a fixed number of bytes per sample, so their data size
// alone gives a length.
bool IsUncompressed(uint16_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

// The sample count of a 'fact' chunk, which formats other than PCM carry.
bool FactSampleCount(const FileBuffer& file, const WAVLayout& wav, uint64_t& frames) {
  uint64_t offset = 0;
  uint32_t size = 0;
  // The chunk may claim more than the file holds, so the end of the four bytes read is checked
  // against the file itself. On failure `frames` is left as it was.
  if (!FindChunk(file.data(), file.size(), wav, "fact", offset, size) || size < 4 ||
      offset + 4 > file.size())
    return false;
  frames = ReadU32LE(file.data() + offset);
  return true;
}

// 16-bit PCM's length is its data size; other formats' comes from their
// 'fact' chunk, or for uncompressed ones from the data size; a compressed
// format without 'fact' has no length that can be known without decoding.
void PrintDuration(const FileBuffer& file, const WAVLayout& wav) {
  const unsigned frameBytes = wav.channels * ((wav.bitsPerSample + 7) / 8);
  const uint16_t tag = wav.hasSubformat ? wav.subformatTag : wav.formatTag;
  const bool sixteenBitPCM = wav.formatTag == 1 && wav.bitsPerSample == 16;
  uint64_t frames = 0;
  const char* source = "";
  if (sixteenBitPCM && frameBytes) {
    frames = wav.dataLength / frameBytes;
  } else if (FactSampleCount(file, wav, frames)) {
    source = ", from the 'fact' chunk";
  } else if (IsUncompressed(tag) && frameBytes && wav.bitsPerSample % 8 == 0) {
    frames = wav.dataLength / frameBytes;
  } else {
    Print(stdout, "  duration: unknown (a compressed format with no 'fact' chunk)\n");
    return;
  }
  Print(stdout, "  duration: %s (%llu samples%s%s)\n",
        DescribeDuration(frames, wav.sampleRate).c_str(), static_cast<unsigned long long>(frames),
        wav.channels > 1 ? " a channel" : "", source);
}

void PrintEncodeVerdict(const WAVLayout& wav) {
  if (wav.status != WAVStatus::Accepted) {
    Print(stdout, "  encode: refused: %s\n", DescribeWAVProblem(wav).c_str());
    return;
  }
  const uint64_t samples = wav.dataLength >> 1;
  Print(stdout, "  encode: accepted: %llu bytes of ADPCM68",
        static_cast<unsigned long long>(StreamBytesOf(wav)));
  if (samples & 1)
    Print(stdout,
          "; the last of its %llu samples does not reach the stream (a stream byte holds two)",
          static_cast<unsigned long long>(samples));
  Print(stdout, "\n");
  // A stream stores no rate and plays at 44100 Hz.
  if (wav.sampleRate != OutputSampleRate && ConversionTakes(wav))
    Print(stdout, "  the stream plays at 44100 Hz, not %u Hz: encode --convert resamples it\n",
          wav.sampleRate);
}

// A layout parsed from the first bytes of a longer file, as the whole
// file's: its data runs on past what was read.
void TakeTheFilesSize(WAVLayout& wav, uint64_t size) {
  if (wav.hasData && wav.dataOffset <= size) {
    if (wav.pipeHeader) {
      wav.dataLength = size - wav.dataOffset;
      wav.dataSize = static_cast<uint32_t>(std::min<uint64_t>(wav.dataLength, UINT32_MAX));
    }
    if (wav.status == WAVStatus::DataPastEnd && wav.dataLength <= size - wav.dataOffset)
      wav.status = WAVStatus::Accepted;
  }
  wav.fileSize = size;
}

void DescribeWAV(const std::string& path, const FileBuffer& file, uint64_t size) {
  Print(stdout, "%s: WAV file, %llu bytes\n", QuoteName(path).c_str(),
        static_cast<unsigned long long>(size));
  ChunkPrinter printer;
  WAVLayout wav = ParseWAV(file.data(), file.size(), &printer, true);
  if (size > file.size()) TakeTheFilesSize(wav, size);
  if (wav.pipeHeader)
    Print(stdout,
          "  streamed header (data size %u under RIFF size %u): the length is taken from "
          "the data actually there\n",
          ReadU32LE(file.data() + wav.dataOffset - 4), wav.riffSize);
  if (wav.walk == ChunkWalk::Padded)
    Print(stdout, "  chunks found with a pad byte after each odd-sized chunk\n");
  else if (wav.passedOddChunk && wav.status == WAVStatus::Accepted)
    Print(stdout, "  chunks found as sized, with no pad byte after odd-sized chunks\n");
  if (wav.hasFormatFields) {
    Print(stdout, "  format: tag %s, %u channel%s, %u Hz, %u bits\n",
          DescribeFormatTag(wav).c_str(), wav.channels, wav.channels == 1 ? "" : "s",
          wav.sampleRate, wav.bitsPerSample);
    if (wav.hasData) PrintDuration(file, wav);
  }
  PrintEncodeVerdict(wav);
}

// An audio file other than RIFF/WAVE: what the sound-file reader finds in
// it, or why it cannot be read.
void DescribeContainer(const std::string& path, const FileBuffer& file,
                       const std::string& container, Container kind, uint64_t size) {
  Print(stdout, "%s: %s, %llu bytes\n", QuoteName(path).c_str(), container.c_str(),
        static_cast<unsigned long long>(size));
  if (!SoundFileMayRead(kind) || !SoundFileReader::Available()) {
    WAVLayout layout;
    layout.status = WAVStatus::NotRIFFWAVE;
    layout.fileSize = file.size();
    std::memcpy(layout.start, file.data(), std::min(file.size(), sizeof layout.start));
    Print(stdout, "  encode: refused: %s\n", DescribeWAVProblem(layout).c_str());
    return;
  }
  SoundFileReader reader;
  std::string refusal;
  int systemError = 0;
  // A file only partly read is read by the reader itself.
  const ConvertSource source = size > file.size() ? ConvertSource::File(path.c_str())
                                                  : ConvertSource::Memory(file.data(), file.size());
  if (reader.Open(source, refusal, systemError) != ConvertStatus::Done) {
    Print(stdout, "  encode: refused: %s\n", refusal.c_str());
    return;
  }
  const SoundFileFormat& format = reader.format();
  Print(stdout, "  format: %s %s, %u channel%s, %u Hz\n", format.container.c_str(),
        format.encoding.c_str(), format.samples.channels, format.samples.channels == 1 ? "" : "s",
        format.samples.rate);
  if (format.frames == UnknownFrames)
    Print(stdout, "  duration: unknown\n");
  else
    Print(stdout, "  duration: %s (%llu samples%s)\n",
          DescribeDuration(format.frames, format.samples.rate).c_str(),
          static_cast<unsigned long long>(format.frames),
          format.samples.channels > 1 ? " a channel" : "");
  const bool ready = format.exact16 && format.samples.bits == 16 && format.samples.channels == 1 &&
                     format.samples.rate == OutputSampleRate;
  if (ready)
    Print(stdout, "  encode: accepted (16-bit mono at 44100 Hz)\n");
  else
    Print(stdout,
          "  encode: refused without --convert, which takes it (mixed to mono, "
          "resampled to 44100 Hz, dithered to 16 bits)\n");
}

// Compares the end of the path without regard to ASCII case, so "A.WAV" matches.
bool NamedAsWAV(const std::string& path) {
  for (const char* suffix : {".wav", ".wave"}) {
    const size_t length = std::strlen(suffix);
    // Without this check the subtraction below would wrap for a short path and substr would throw.
    if (path.size() < length) continue;
    std::string end = path.substr(path.size() - length);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (end == suffix) return true;
  }
  return false;
}

// Any bytes are a stream; one named as a WAV file is told that it is not one.
void DescribeStream(const std::string& path, uint64_t size) {
  const uint64_t samples = 2 * size;
  Print(stdout, "%s: ADPCM68 stream, %llu bytes: %llu samples, %s at 44100 Hz\n",
        QuoteName(path).c_str(), static_cast<unsigned long long>(size),
        static_cast<unsigned long long>(samples),
        DescribeDuration(samples, OutputSampleRate).c_str());
  if (NamedAsWAV(path))
    Print(stdout, "  encode: refused: not a WAV file: it does not start with RIFF/WAVE\n");
  if (size > MaxStreamBytes)
    Print(stdout, FLACWriter::Available()
                      ? "  decode: too large for a WAV header: decode -o OUT.flac takes it\n"
                      : "  decode: refused: too large for a WAV header\n");
}

// A file named as a WAV file that starts with the recorder's blank
// placeholder header is a recording, not a stream.
void DescribeBlankRecording(const std::string& path, const FileBuffer& file) {
  Print(stdout, "%s: WAV recording cut off before its stop, %zu bytes\n", QuoteName(path).c_str(),
        file.size());
  Print(stdout, "  header: the 44 zero bytes the recorder writes until it stops\n");
}

// Where a repair would finish the file: what it keeps and what it leaves out.
void PrintCutOff(const RepairResult& recording, bool riff, bool namedAsWAV) {
  if (riff)
    Print(stdout,
          "  cut off before its stop: the header is still the one the recorder's previous "
          "recording ended with\n");
  else if (!namedAsWAV)
    Print(stdout,
          "  or a recording cut off before its stop: it starts with the 44 zero bytes the "
          "recorder writes until it stops\n");
  Print(stdout, "  recorded: %d whole second%s at 44100 Hz", recording.blocks,
        recording.blocks == 1 ? "" : "s");
  if (recording.droppedBytes)
    Print(stdout, " and %llu bytes of a partial one",
          static_cast<unsigned long long>(recording.droppedBytes));
  Print(stdout, "; 'adpcm68 repair' finishes it\n");
}

// What info reads of a file: all of a small one or a pipe, and the first
// HeadBytes of a larger regular file, whose chunks, header or format lie at
// its start; `size` is the whole file's.
constexpr uint64_t HeadBytes = uint64_t{64} << 20;

ConvertStatus ReadHead(const char* name, FileBuffer& file, uint64_t& size, int& systemError) {
  std::error_code error;
  const std::filesystem::path fileName = FileSystemPath(name);
  const bool regular = std::filesystem::is_regular_file(fileName, error);
  const uint64_t length = regular ? std::filesystem::file_size(fileName, error) : 0;
  if (!regular || error || length <= HeadBytes) {
    const ConvertStatus status = ReadWholeFile(name, file, systemError);
    size = file.size();
    return status;
  }
  std::FILE* opened = OpenFilePath(name, "rb");
  if (!opened) {
    systemError = errno;
    return ConvertStatus::SourceUnreadable;
  }
  size_t got = 0;
  const bool read = file.Allocate(static_cast<size_t>(HeadBytes)) &&
                    ReadFromFile(opened, file.data(), file.size(), got, systemError);
  std::fclose(opened);
  if (!read || !file.Resize(got)) return ConvertStatus::SourceUnreadable;
  size = std::max<uint64_t>(length, got);
  return ConvertStatus::Done;
}

// A file that starts with RIFF but ends before byte 12 counts as WAV, so the parser gets to say
// what is wrong with it. RIFF with another form type does not count.
bool StartsRIFFWAVE(const FileBuffer& file) {
  if (file.size() < 4 || std::memcmp(file.data(), "RIFF", 4) != 0) return false;
  return file.size() < 12 || std::memcmp(file.data() + 8, "WAVE", 4) == 0;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  std::vector<std::string> files;
  const int parsed = ParseFileArguments(argc, argv, "info", InfoHelp, files);
  if (parsed >= 0) return parsed;
  int exitCode = ExitSuccess;
  for (const std::string& path : files) {
    FileBuffer file;
    ConvertResult read;
    // "-" is standard input, read to its end.
    const char* name = path == "-" ? "/dev/stdin" : path.c_str();
    uint64_t size = 0;
    read.status = ReadHead(name, file, size, read.systemError);
    if (read.status != ConvertStatus::Done) {
      Complain(path, DescribeFailure(read));
      exitCode = ExitFailed;
      continue;
    }
    const std::string container = NameContainer(file.data(), file.size());
    // Standard input is read once: it is not looked at again.
    const RepairResult recording = path == "-" ? RepairResult{} : InspectRecording(name);
    const bool cutOff = recording.status == RepairStatus::Repaired;
    const bool riff = StartsRIFFWAVE(file);
    if (riff) {
      DescribeWAV(path, file, size);
    } else if (!container.empty()) {
      DescribeContainer(
          path, file, container,
          RecogniseContainer(file.data(), std::min<size_t>(file.size(), ContainerSniffBytes)),
          size);
    } else if (cutOff && NamedAsWAV(path)) {
      DescribeBlankRecording(path, file);
    } else {
      DescribeStream(path, size);
    }
    if (cutOff) PrintCutOff(recording, riff, NamedAsWAV(path));
  }
  return exitCode;
}

}  // namespace adpcm68::tool
