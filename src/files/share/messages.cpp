#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pcm_format.h"

namespace adpcm68::tool {

namespace {

// The size test comes first, so memcmp stays inside the buffer and short input simply fails to
// match. "WAVE" at offset 8, for example, needs 12 bytes.
bool StartsWith(const uint8_t* bytes, size_t size, size_t offset, const char* text) {
  const size_t length = std::strlen(text);
  return size >= offset + length && std::memcmp(bytes + offset, text, length) == 0;
}

std::string Hex(uint16_t value) {
  // The longest result, "0xFFFF", takes 7 bytes with its terminator.
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// A four-byte identifier in quotes, with bytes that are not printable ASCII
// shown as '?'.
std::string QuotedId(const uint8_t* id) {
  std::string text = "'";
  // Reads four bytes without a size check, so the caller must know they are there; NameContainer
  // tests for 12 bytes first.
  for (int i = 0; i < 4; ++i)
    text += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return text + "'";
}

std::string FormatPastEnd(const WAVLayout& wav) {
  return "the 16 bytes of format fields from offset " + std::to_string(wav.formatOffset) +
         " run past the end of the file (" + std::to_string(wav.fileSize) + " bytes)";
}

std::string NotRIFFWAVE(const WAVLayout& wav) {
  // Looks at 12 bytes at most, enough for the identifiers at offsets 0 and 8, and at fewer when
  // the file is shorter, so nothing past its end is taken for content.
  const std::string container =
      NameContainer(wav.start, static_cast<size_t>(std::min<uint64_t>(wav.fileSize, 12)));
  if (container.empty()) return "not a RIFF/WAVE file";
  return container + "; only RIFF/WAVE files are supported";
}

// For a file whose samples encode --convert can read.
std::string ConvertHint(const WAVLayout& wav) {
  // The text brings its own leading space, so callers append the result without a test.
  return ConvertCanRead(wav) ? " (encode --convert takes it)" : "";
}

}  // namespace

std::string NameContainer(const uint8_t* start, size_t size) {
  const bool wave = StartsWith(start, size, 8, "WAVE");
  if (StartsWith(start, size, 0, "RIFF")) {
    // With fewer than 12 bytes the form at offset 8 is incomplete. Returning here keeps QuotedId
    // from reading past the end.
    if (wave || size < 12) return "";
    return "a RIFF file of form " + QuotedId(start + 8) + ", not WAVE";
  }
  if (StartsWith(start, size, 0, "RIFX"))
    return wave ? "a RIFX WAV file (big-endian)" : "a RIFX file (big-endian RIFF)";
  if (StartsWith(start, size, 0, "RF64")) return "an RF64 file (WAV with 64-bit sizes)";
  if (StartsWith(start, size, 0, "BW64")) return "a BW64 file (broadcast WAV with 64-bit sizes)";
  // The four letters alone are not enough: the fifth byte must match too, and the size is tested
  // before it is read.
  if (StartsWith(start, size, 0, "riff") && size >= 5 && start[4] == 0x2E)
    return "a Wave64 file (WAV with 64-bit sizes and GUID chunk names)";
  if (StartsWith(start, size, 0, "FORM") && StartsWith(start, size, 8, "AIFF"))
    return "an AIFF file";
  // AIFF and AIFF-C share "FORM" and differ at offset 8; a FORM of another type falls through to
  // the empty result.
  if (StartsWith(start, size, 0, "FORM") && StartsWith(start, size, 8, "AIFC"))
    return "an AIFF-C file";
  if (StartsWith(start, size, 0, "OggS")) return "an Ogg file";
  if (StartsWith(start, size, 0, "fLaC")) return "a FLAC file";
  if (StartsWith(start, size, 0, "ID3")) return "an MP3 file (it starts with an ID3 tag)";
  if (StartsWith(start, size, 0, "caff")) return "a CAF file";
  if (StartsWith(start, size, 0, ".snd")) return "an AU file";
  return "";
}

std::string FormatTagName(uint16_t tag) {
  switch (tag) {
    case 0x0001:
      return "PCM";
    case 0x0003:
      return "IEEE float";
    case 0x0006:
      return "A-law";
    case 0x0007:
      // The escapes are the UTF-8 bytes of the micro sign. The hyphen ends the second one, since
      // it is not a hex digit.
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
  // Tags up to 9 are written in decimal and the rest in hex, so 9 stays "9" and 10 becomes "0xA".
  std::string text = wav.formatTag < 10 ? std::to_string(wav.formatTag) : Hex(wav.formatTag);
  const std::string name = FormatTagName(wav.formatTag);
  if (name.empty()) return text;
  if (wav.formatTag != 0xFFFE) return text + " (" + name + ")";
  if (!wav.hasSubformat) return text + " (extensible, with no subformat in the chunk)";
  // The subformat goes through the same name table. One it does not hold is shown by number: 0x161
  // gives "0xFFFE (extensible: tag 0x161 subformat)".
  std::string subformat = FormatTagName(wav.subformatTag);
  if (subformat.empty()) subformat = "tag " + Hex(wav.subformatTag);
  return text + " (extensible: " + subformat + " subformat)";
}

std::string DescribeDuration(uint64_t frames, uint32_t sampleRate) {
  // Must precede the division below, which a rate of 0 would spoil.
  if (sampleRate == 0) return std::to_string(frames) + " samples at no stated rate";
  if (frames == 0) return "0 s";
  const double seconds = static_cast<double>(frames) / sampleRate;
  char text[32];
  // At 44100 Hz, 110250 frames are 2.5 s and print as "2.500 s"; 441 frames are 0.01 s and print
  // as "10 ms".
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  else
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1000);
  return text;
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
      // Once the format chunk has been found, the walk was still looking for the data chunk, so
      // hasFormat tells which one to name.
      return std::string("the chunks end before the ") + (wav.hasFormat ? "'data'" : "'fmt '") +
             " chunk: the file is truncated or its sizes are wrong";
    case WAVStatus::ChunkSizeWraps:
      // This size plus the 8 bytes of a chunk header is 2^32, which is 0 in 32-bit arithmetic: the
      // next chunk would start where this one does.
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
      return "the 'data' chunk claims " + to_string(wav.dataSize) + " bytes but only " +
             to_string(wav.fileSize - wav.dataOffset) + " follow";
  }
  return "not a supported WAV file";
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

}  // namespace adpcm68::tool
