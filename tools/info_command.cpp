#include "info_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "messages.h"
#include "wavfile/wavfile.h"

namespace adpcm68::tool {

namespace {

const char* const InfoHelp =
    "usage: adpcm68 info FILE...\n"
    "\n"
    "For a WAV file (one that starts with RIFF): the chunks the reader walks,\n"
    "the format, the duration, and whether 'adpcm68 encode' accepts it, and if\n"
    "not, why. Any other file is read as an ADPCM68 stream: its sample count\n"
    "and its duration at 44100 Hz.\n"
    "\n"
    "example: adpcm68 info *.wav\n";

struct ChunkPrinter : ChunkVisitor {
  void OnChunk(const uint8_t id[4], uint32_t size, uint64_t offset) override {
    char name[5];
    for (int i = 0; i < 4; ++i)
      name[i] = id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
    name[4] = '\0';
    std::printf("  chunk '%s' at %llu: %u bytes\n", name, static_cast<unsigned long long>(offset),
                size);
  }
};

void DescribeWAV(const std::string& path, const FileBuffer& file) {
  std::printf("%s: WAV file, %zu bytes\n", path.c_str(), file.size());
  ChunkPrinter printer;
  const WAVLayout wav = ParseWAV(file.data(), file.size(), &printer);
  if (wav.walk == ChunkWalk::Padded)
    std::printf("  chunks found with a pad byte after each odd-sized chunk\n");
  else if (wav.passedOddChunk && wav.status == WAVStatus::Accepted)
    std::printf("  chunks found as sized, with no pad byte after odd-sized chunks\n");
  if (wav.hasFormat && wav.status != WAVStatus::FormatPastEnd && wav.formatTag) {
    std::printf("  format: tag %u%s, %u channel%s, %u Hz, %u bits\n", wav.formatTag,
                wav.formatTag == 1 ? " (PCM)" : "", wav.channels, wav.channels == 1 ? "" : "s",
                wav.sampleRate, wav.bitsPerSample);
  }
  const unsigned frameBytes = wav.channels * ((wav.bitsPerSample + 7) / 8);
  if (wav.hasData && frameBytes && wav.sampleRate) {
    const uint64_t frames = wav.dataSize / frameBytes;
    std::printf("  duration: %.3f s (%llu samples%s)\n",
                static_cast<double>(frames) / wav.sampleRate,
                static_cast<unsigned long long>(frames), wav.channels > 1 ? " a channel" : "");
  }
  if (wav.status == WAVStatus::Accepted) {
    std::printf("  encode: accepted: %u bytes of ADPCM68\n", wav.dataSize >> 2);
  } else {
    std::printf("  encode: refused: %s\n", DescribeWAVProblem(wav).c_str());
  }
}

void DescribeStream(const std::string& path, const FileBuffer& file) {
  const uint64_t samples = 2 * static_cast<uint64_t>(file.size());
  std::printf("%s: ADPCM68 stream, %zu bytes: %llu samples, %.3f s at 44100 Hz\n", path.c_str(),
              file.size(), static_cast<unsigned long long>(samples),
              static_cast<double>(samples) / OutputSampleRate);
  if (file.size() > MaxStreamBytes) std::printf("  decode: refused: too large for a WAV header\n");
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
    read.status = ReadWholeFile(path.c_str(), file, read.systemError);
    if (read.status != ConvertStatus::Done) {
      Complain(path, DescribeFailure(read));
      exitCode = ExitFailed;
      continue;
    }
    const bool isWAV = file.size() >= 4 && std::memcmp(file.data(), "RIFF", 4) == 0;
    if (isWAV) {
      DescribeWAV(path, file);
    } else {
      DescribeStream(path, file);
    }
  }
  return exitCode;
}

}  // namespace adpcm68::tool
