// SPDX-License-Identifier: MIT
#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "samples/pcm_format.h"
#include "sound/containers.h"
#include "sound/sound_file.h"

namespace adpcm68 {

namespace {

std::string Hex(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// A four-byte identifier in quotes, with bytes that are not printable ASCII
// shown as '?'.
std::string QuotedId(const uint8_t* id) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i)
    text += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return text + "'";
}

std::string FormatPastEnd(const WAVLayout& wav) {
  return "the 16 bytes of format fields from offset " + std::to_string(wav.formatOffset) +
         " run past the end of the file (" + std::to_string(wav.fileSize) + " bytes)";
}

std::string NotRIFFWAVE(const WAVLayout& wav) {
  const size_t size = static_cast<size_t>(std::min<uint64_t>(wav.fileSize, sizeof wav.start));
  const std::string container = NameContainer(wav.start, size);
  if (container.empty()) return "not a RIFF/WAVE file";
  const Container kind = RecogniseContainer(wav.start, size);
  if (kind == Container::OtherRIFF) return container + "; only RIFF/WAVE files are supported";
  if (!SoundFileMayRead(kind) && kind != Container::RIFX)
    return container +
           ", which this tool cannot read: convert it through FFmpeg (ffmpeg -i FILE "
           "-f wav - | adpcm68 encode --convert - -o OUT)";
  if (!SoundFileReader::Available())
    return container + "; this build reads RIFF/WAVE files only (built without libsndfile)";
  return container + "; only RIFF/WAVE files are supported";
}

// For a file whose samples encode --convert can read.
std::string ConvertHint(const WAVLayout& wav) {
  const uint16_t tag =
      wav.formatTag == 0xFFFE && wav.hasSubformat ? wav.subformatTag : wav.formatTag;
  const bool decoded = SoundFileReader::Available() && wav.hasFormatFields && wav.hasData &&
                       SoundFileDecodesWAVFormat(tag);
  return ConvertCanRead(wav) || decoded ? " (encode --convert takes it)" : "";
}

}  // namespace

std::string NameContainer(const uint8_t* start, size_t size) {
  const Container container = RecogniseContainer(start, size);
  if (container == Container::OtherRIFF)
    return "a RIFF file of form " + QuotedId(start + 8) + ", not WAVE";
  if (container == Container::RIFX && size >= 12 && std::memcmp(start + 8, "WAVE", 4) == 0)
    return "a RIFX WAV file (big-endian)";
  return ContainerName(container);
}

std::string FormatTagName(uint16_t tag) {
  switch (tag) {
    case 0x0001:
      return "PCM";
    case 0x0002:
      return "MS ADPCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "\xC2\xB5-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MPEG layer 3";
    case 0xFFFE:
      return "extensible";
  }
  return "";
}

std::string DescribeFormatTag(const WAVLayout& wav) {
  std::string text = wav.formatTag < 10 ? std::to_string(wav.formatTag) : Hex(wav.formatTag);
  const std::string name = FormatTagName(wav.formatTag);
  if (name.empty()) return text;
  if (wav.formatTag != 0xFFFE) return text + " (" + name + ")";
  if (!wav.hasSubformat) return text + " (extensible, with no subformat in the chunk)";
  std::string subformat = FormatTagName(wav.subformatTag);
  if (subformat.empty()) subformat = "tag " + Hex(wav.subformatTag);
  return text + " (extensible: " + subformat + " subformat)";
}

std::string DescribeDuration(uint64_t frames, uint32_t sampleRate) {
  if (sampleRate == 0) return std::to_string(frames) + " samples at no stated rate";
  if (frames == 0) return "0 s";
  const double seconds = static_cast<double>(frames) / sampleRate;
  char text[32];
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  else
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1000);
  return text;
}

std::string DescribeStreamRate(uint32_t rate) {
  const std::string number = std::to_string(rate);
  return number + " Hz: the stream will play at 44100 Hz; encode --convert resamples it, " +
         "or decode --rate " + number + " decodes it at its own rate";
}

std::string DescribeWAVProblem(const WAVLayout& wav) {
  using std::to_string;
  switch (wav.status) {
    case WAVStatus::Accepted:
      return "accepted";
    case WAVStatus::TooShort:
      return "too short to be a WAV file (" + to_string(wav.fileSize) + " bytes)";
    case WAVStatus::NotRIFFWAVE:
      return NotRIFFWAVE(wav);
    case WAVStatus::NoChunks:
      return "RIFF size 4: the file holds no chunks";
    case WAVStatus::ChunkPastEnd:
      return std::string("the chunks end before the ") + (wav.hasFormat ? "'data'" : "'fmt '") +
             " chunk: the file is truncated or its sizes are wrong";
    case WAVStatus::ChunkSizeWraps:
      return "a chunk size of 4294967288 would never let the chunk walk advance";
    case WAVStatus::MissingFormat:
      return "no 'fmt ' chunk";
    case WAVStatus::MissingData:
      return "no 'data' chunk";
    case WAVStatus::FormatPastEnd:
      return FormatPastEnd(wav);
    case WAVStatus::NotPCM:
      return "format tag " + DescribeFormatTag(wav) + "; only PCM (1) is supported" +
             ConvertHint(wav);
    case WAVStatus::NotMono:
      return to_string(wav.channels) + " channels; only mono is supported" + ConvertHint(wav);
    case WAVStatus::Not16Bit:
      return to_string(wav.bitsPerSample) + " bits per sample; only 16-bit is supported" +
             ConvertHint(wav);
    case WAVStatus::DataPastEnd:
      if (wav.pipeHeader)
        return "the file grew shorter while it was read: its data ended after " +
               to_string(wav.fileSize - wav.dataOffset) + " bytes";
      return "the 'data' chunk claims " + to_string(wav.dataSize) + " bytes but only " +
             to_string(wav.fileSize - wav.dataOffset) + " follow";
  }
  return "not a supported WAV file";
}

std::string DescribeLengthFromFile(const WAVLayout& wav) {
  if (!wav.pipeHeader || !wav.inputSized) return "";
  std::string text =
      "its header holds the sizes written for a pipe, not a file's: the length was "
      "taken from the file (" +
      std::to_string(wav.dataLength) + " bytes of samples";
  if (wav.dataLength & 1) text += ", the odd last byte left out";
  return text + "); a recording cut off before its end leaves such a header";
}

std::string DescribeFailure(const ConvertResult& result) {
  const std::string system = result.systemError ? std::strerror(result.systemError) : "";
  switch (result.status) {
    case ConvertStatus::Done:
      return "done";
    case ConvertStatus::SourceUnreadable:
      return "cannot read: " + system;
    case ConvertStatus::SourceNotAFile:
      return result.systemError == EISDIR ? "is a directory" : "not a regular file or a pipe";
    case ConvertStatus::Rejected:
      return DescribeWAVProblem(result.wav);
    case ConvertStatus::TooLarge:
      return "too large: the decoded WAV file would exceed 4 GiB";
    case ConvertStatus::OutOfMemory:
      return "not enough memory";
    case ConvertStatus::TargetExists:
      return "exists (use -f to overwrite)";
    case ConvertStatus::TargetUncreatable:
      return "cannot create: " + system;
    case ConvertStatus::TargetWriteFailed:
      return "cannot write: " + system;
    case ConvertStatus::SourceBeingRecorded:
    case ConvertStatus::TargetBeingRecorded:
      return "is being recorded";
    case ConvertStatus::TargetLinkRefused:
      return "not followed: a symbolic link in a sticky folder anyone may write to, owned by "
             "neither you nor the folder's owner";
  }
  return "failed";
}

bool IsTargetFailure(ConvertStatus status) {
  return status == ConvertStatus::TargetExists || status == ConvertStatus::TargetUncreatable ||
         status == ConvertStatus::TargetWriteFailed ||
         status == ConvertStatus::TargetBeingRecorded || status == ConvertStatus::TargetLinkRefused;
}

}  // namespace adpcm68
