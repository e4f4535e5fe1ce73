/*
 * Rebuilds the header of an interrupted recording from the file's length, since the sizes in its
 * header may be zero or stale. The front must first pass as one the recorder wrote, so other files
 * are left untouched. The header is then rewritten in place, and the file is closed before its
 * tail is cut off by path.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "recorder.h"
#include "wavfile/wavfile.h"

namespace adpcm68 {

namespace {

// What Start leaves at the front of a file: 44 zero bytes, or the final
// header of an earlier recording, which states whole blocks.
bool IsRecorderHeader(const uint8_t* header) {
  static const uint8_t zeros[WAVHeaderSize] = {};
  if (std::memcmp(header, zeros, WAVHeaderSize) == 0) return true;
  const uint32_t dataSize = ReadU32LE(header + 40);
  // A recorder's data size is a multiple of 88200; the full comparison below then refuses a header
  // that differs in any byte.
  if (dataSize % RecorderBlockBytes != 0) return false;
  uint8_t canonical[WAVHeaderSize];
  FillWAVHeader(canonical, dataSize);
  return std::memcmp(header, canonical, WAVHeaderSize) == 0;
}

}  // namespace

RepairResult RepairRecording(const char* path) {
  RepairResult result;
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  // "r+b" keeps the existing contents and does not create a missing file.
  std::FILE* file = error ? nullptr : std::fopen(path, "r+b");
  if (!file) {
    result.systemError = error ? error.value() : errno;
    return result;
  }
  uint8_t header[WAVHeaderSize];
  if (size < WAVHeaderSize || std::fread(header, 1, WAVHeaderSize, file) != WAVHeaderSize ||
      !IsRecorderHeader(header)) {
    std::fclose(file);
    result.status = RepairStatus::NotARecording;
    return result;
  }
  // Rounds down to whole blocks: 200000 bytes give (200000 - 44) / 88200 = 2 blocks, a whole size
  // of 176444 and 23556 dropped bytes. The cap keeps the header's sizes within 32 bits.
  const uint64_t blocks = std::min<uint64_t>((size - WAVHeaderSize) / RecorderBlockBytes,
                                             static_cast<uint64_t>(MaxBlockCount));
  const uint64_t wholeSize = WAVHeaderSize + blocks * RecorderBlockBytes;
  result.blocks = static_cast<int32_t>(blocks);
  result.droppedBytes = size - wholeSize;
  uint8_t repaired[WAVHeaderSize];
  FillWAVHeader(repaired, static_cast<uint32_t>(blocks * RecorderBlockBytes));
  if (size == wholeSize && std::memcmp(header, repaired, WAVHeaderSize) == 0) {
    std::fclose(file);
    result.status = RepairStatus::AlreadyWhole;
    return result;
  }
  bool written = std::fseek(file, 0, SEEK_SET) == 0 &&
                 std::fwrite(repaired, 1, WAVHeaderSize, file) == WAVHeaderSize;
  // Closing flushes buffered bytes, so a failure here counts as a failed write and the tail is not
  // cut.
  if (std::fclose(file) != 0) written = false;
  if (written && size != wholeSize) std::filesystem::resize_file(path, wholeSize, error);
  if (!written || error) {
    result.systemError = error ? error.value() : errno;
    result.status = RepairStatus::WriteFailed;
    return result;
  }
  result.status = RepairStatus::Repaired;
  return result;
}

}  // namespace adpcm68
