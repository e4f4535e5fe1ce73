/*
 * Turns the library's status codes into short English phrases, with figures from the parsed layout
 * or the system's error text added where they help. A rejected conversion is worded by the same
 * function that words a plain parse result, so both read alike. The phrases carry no file name and
 * no line end; callers add those.
 */
#include "messages.h"

#include <cstring>

namespace adpcm68::tool {

std::string DescribeWAVProblem(const WAVLayout& wav) {
  using std::to_string;
  // With no default case, compilers can warn when a new status has no wording. The return after
  // the switch covers a value outside the enumeration.
  switch (wav.status) {
    case WAVStatus::Accepted:
      return "accepted";
    case WAVStatus::TooShort:
      return "too short to be a WAV file (" + to_string(wav.fileSize) + " bytes)";
    case WAVStatus::NotRIFFWAVE:
      return "not a RIFF/WAVE file";
    case WAVStatus::NoChunks:
      // The RIFF size counts the four bytes of "WAVE", so 4 leaves nothing for chunks.
      return "RIFF size 4: the file holds no chunks";
    case WAVStatus::ChunkPastEnd:
      return std::string("the chunks end before the ") + (wav.hasFormat ? "data" : "fmt ") +
             " chunk: the file is truncated or its sizes are wrong";
    case WAVStatus::ChunkSizeWraps:
      // 4294967288 is 2^32 - 8: adding the 8-byte chunk header wraps to 0 in 32 bits, and the walk
      // would stay where it is.
      return "a chunk size of 4294967288 would never let the chunk walk advance";
    case WAVStatus::MissingFormat:
      return "no fmt chunk";
    case WAVStatus::MissingData:
      return "no data chunk";
    case WAVStatus::FormatPastEnd:
      return "the fmt chunk runs past the end of the file";
    case WAVStatus::NotPCM:
      return "format tag " + to_string(wav.formatTag) + "; only PCM (1) is supported";
    case WAVStatus::NotMono:
      return to_string(wav.channels) + " channels; only mono is supported";
    case WAVStatus::Not16Bit:
      return to_string(wav.bitsPerSample) + " bits per sample; only 16-bit is supported";
    case WAVStatus::DataPastEnd:
      return "the data chunk claims " + to_string(wav.dataSize) + " bytes but only " +
             to_string(wav.fileSize - wav.dataOffset) + " follow";
  }
  return "not a supported WAV file";
}

std::string DescribeFailure(const ConvertResult& result) {
  // Copied into a string at once, because a later strerror call may overwrite its buffer.
  const std::string system = result.systemError ? std::strerror(result.systemError) : "";
  switch (result.status) {
    case ConvertStatus::Done:
      return "done";
    case ConvertStatus::SourceUnreadable:
      return "cannot read: " + system;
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
  }
  return "failed";
}

// OutOfMemory is not counted here, since it belongs to neither file.
bool IsTargetFailure(ConvertStatus status) {
  return status == ConvertStatus::TargetExists || status == ConvertStatus::TargetUncreatable ||
         status == ConvertStatus::TargetWriteFailed;
}

}  // namespace adpcm68::tool
