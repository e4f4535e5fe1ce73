// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "paths/paths.h"
#include "recorder.h"
#include "wavfile/file_replacement.h"
#include "wavfile/wavfile.h"

namespace adpcm68 {

namespace {

// The longest file the recorder writes: it takes no block past the limit,
// so no partial block follows the last one either.
constexpr uint64_t LongestRecording = WAVHeaderSize + uint64_t{RecorderBlockBytes} * MaxBlockCount;

// Chunks after the data walked before a file is taken as not whole; a
// real file has a handful.
constexpr int MaxTrailingChunks = 4096;

bool IsBlank(const uint8_t* header) {
  static const uint8_t zeros[WAVHeaderSize] = {};
  return std::memcmp(header, zeros, WAVHeaderSize) == 0;
}

// The header Stop writes, for whole blocks; the RIFF size may also count
// chunks a later program added after the data.
bool IsFinalHeader(const uint8_t* header) {
  const uint32_t dataSize = ReadU32LE(header + 40);
  if (dataSize % RecorderBlockBytes != 0) return false;
  uint8_t canonical[WAVHeaderSize];
  FillWAVHeader(canonical, dataSize);
  return std::memcmp(header + 8, canonical + 8, WAVHeaderSize - 8) == 0 &&
         std::memcmp(header, canonical, 4) == 0;
}

// Files are read through streams, whose offsets are 64-bit on every
// platform: a recording may be longer than 2 GiB.
bool ReadAt(std::istream& file, uint64_t offset, uint8_t* bytes, size_t count) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
  return static_cast<size_t>(file.gcount()) == count;
}

bool IsPrintableId(const uint8_t* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

// True when RIFF chunks lie back to back from `offset` to the end of the
// file exactly (none at all when `offset` is the end); a last chunk may lack
// its pad byte.
bool ChunksReachTheEnd(std::istream& file, uint64_t offset, uint64_t size) {
  for (int count = 0; offset < size; ++count) {
    uint8_t chunk[8];
    if (count == MaxTrailingChunks || size - offset < 8 || !ReadAt(file, offset, chunk, 8) ||
        !IsPrintableId(chunk))
      return false;
    const uint32_t chunkSize = ReadU32LE(chunk + 4);
    offset += 8 + uint64_t{chunkSize};
    if (offset == size) return true;
    offset += chunkSize & 1;
  }
  return offset == size;
}

// A finished recording, perhaps with chunks added after its data.
bool IsWholeRecording(std::istream& file, const uint8_t* header, uint64_t size) {
  if (!IsFinalHeader(header)) return false;
  const uint64_t dataEnd = WAVHeaderSize + uint64_t{ReadU32LE(header + 40)};
  const uint64_t riffEnd = 8 + uint64_t{ReadU32LE(header + 4)};
  return dataEnd <= size && (riffEnd == dataEnd || riffEnd == size) &&
         ChunksReachTheEnd(file, dataEnd, size);
}

// Writes `header` and then `dataBytes` bytes of `source` from just after
// its header as `target`, through an OutputFile: the target bears its name
// only once it is whole, so a failure leaves the old file (or none).
bool WriteRepaired(std::ifstream& source, const uint8_t* header, uint64_t dataBytes,
                   const char* target, bool exclusive, RepairResult& result) {
  constexpr size_t ChunkBytes = 1 << 20;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[ChunkBytes]);
  if (!chunk) {
    result.systemError = ENOMEM;
    result.status = RepairStatus::WriteFailed;
    return false;
  }
  OutputFile out;
  ConvertStatus status = out.Open(target, exclusive, result.systemError);
  if (status == ConvertStatus::Done) {
    bool complete = out.Write(header, WAVHeaderSize, result.systemError);
    for (uint64_t offset = WAVHeaderSize, left = dataBytes; complete && left > 0;) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, ChunkBytes));
      if (!ReadAt(source, offset, chunk.get(), take)) {
        result.systemError = EIO;
        complete = false;
        break;
      }
      complete = out.Write(chunk.get(), take, result.systemError);
      offset += take;
      left -= take;
    }
    // Closed first: Windows renames nothing over a file that is open.
    source.close();
    // An output destroyed uncommitted leaves no temporary file behind.
    status = complete ? out.Commit(result.systemError) : ConvertStatus::TargetWriteFailed;
  }
  if (status == ConvertStatus::Done) return true;
  result.status = status == ConvertStatus::TargetExists          ? RepairStatus::TargetExists
                  : status == ConvertStatus::TargetBeingRecorded ? RepairStatus::BeingRecorded
                                                                 : RepairStatus::WriteFailed;
  return false;
}

// What a repair finds in the open `file` of `size` bytes: Repaired (to be
// done) for a cut-off recording.
RepairResult Inspect(std::ifstream& file, uint64_t size) {
  RepairResult result;
  uint8_t header[WAVHeaderSize];
  if (size < WAVHeaderSize || !ReadAt(file, 0, header, WAVHeaderSize)) {
    result.status = RepairStatus::NotARecording;
    return result;
  }
  if (IsWholeRecording(file, header, size)) {
    result.status = RepairStatus::AlreadyWhole;
    result.blocks = static_cast<int32_t>(ReadU32LE(header + 40) / RecorderBlockBytes);
    return result;
  }
  // Start writes a placeholder: zeros, or the header the last Stop wrote.
  if (!IsBlank(header) && !IsFinalHeader(header)) {
    result.status = RepairStatus::NotARecording;
    return result;
  }
  if (size > LongestRecording) {
    result.status = RepairStatus::LongerThanAnyRecording;
    return result;
  }
  const uint64_t blocks = (size - WAVHeaderSize) / RecorderBlockBytes;
  result.status = RepairStatus::Repaired;
  result.blocks = static_cast<int32_t>(blocks);
  result.droppedBytes = size - WAVHeaderSize - blocks * RecorderBlockBytes;
  return result;
}

// Opens `path` for Inspect; false with `result` saying why not.
bool OpenRecording(const char* path, std::ifstream& file, uint64_t& size, RepairResult& result) {
  // A recording in progress is not cut off: its recorder is still writing.
  if (IsBeingRecorded(path)) {
    result.status = RepairStatus::BeingRecorded;
    result.systemError = EBUSY;
    return false;
  }
  std::error_code error;
  size = std::filesystem::file_size(FileSystemPath(path), error);
  if (!error) file.open(FileSystemPath(path), std::ios::binary);
  if (file.is_open()) return true;
  result.status = RepairStatus::Unreadable;
  result.systemError = error ? error.value() : errno;
  return false;
}

}  // namespace

RepairResult InspectRecording(const char* path) {
  RepairResult result;
  std::ifstream file;
  uint64_t size = 0;
  if (!OpenRecording(path, file, size, result)) return result;
  return Inspect(file, size);
}

RepairResult RepairRecording(const char* path, const char* target, bool exclusive) {
  RepairResult result;
  std::ifstream file;
  uint64_t size = 0;
  if (!OpenRecording(path, file, size, result)) return result;
  const RepairResult found = Inspect(file, size);
  if (found.status != RepairStatus::Repaired) return found;
  result.blocks = found.blocks;
  result.droppedBytes = found.droppedBytes;
  const uint64_t dataBytes = static_cast<uint64_t>(found.blocks) * RecorderBlockBytes;
  uint8_t repaired[WAVHeaderSize];
  FillWAVHeader(repaired, static_cast<uint32_t>(dataBytes));
  if (WriteRepaired(file, repaired, dataBytes, target, exclusive, result))
    result.status = RepairStatus::Repaired;
  return result;
}

}  // namespace adpcm68
