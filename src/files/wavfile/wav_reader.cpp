// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "codec/codec.h"
#include "wavfile.h"

namespace adpcm68 {

namespace {

constexpr uint32_t ChunkHeaderSize = 8;
constexpr uint32_t FormatFieldsSize = 16;
constexpr uint32_t ExtensibleSize = 40;

bool StatesExtensibleBody(const WAVLayout& layout) {
  return layout.formatTag == 0xFFFE && layout.formatSize >= ExtensibleSize;
}

bool HasId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

bool Fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Follows the chunk chain from offset 12 until both chunks are known or the
// RIFF size is used up. Sizes are 32-bit as stored, so the plain walk
// advances exactly as far as the file says; the padded walk adds the pad
// byte of an odd-sized body, in 64 bits, so it always moves forward.
// Anything that would take a walk past the bytes present ends it.
WAVStatus WalkChunks(const uint8_t* file, size_t size, ChunkWalk walk, WAVLayout& layout,
                     ChunkVisitor* visitor) {
  uint32_t remaining = layout.riffSize - 4;
  if (remaining == 0) return WAVStatus::NoChunks;
  uint64_t position = 12;
  while (!(layout.hasFormat && layout.hasData)) {
    if (!Fits(position, ChunkHeaderSize, size)) return WAVStatus::ChunkPastEnd;
    const uint8_t* chunk = file + position;
    const uint32_t chunkSize = ReadU32LE(chunk + 4);
    if (visitor) visitor->OnChunk(chunk, chunkSize, position);
    if (HasId(chunk, "fmt ")) {
      layout.hasFormat = true;
      layout.formatOffset = position + ChunkHeaderSize;
      layout.formatSize = chunkSize;
    } else if (HasId(chunk, "data")) {
      layout.hasData = true;
      layout.dataOffset = position + ChunkHeaderSize;
      layout.dataSize = chunkSize;
    }
    const bool odd = chunkSize & 1;
    if (!(layout.hasFormat && layout.hasData)) layout.passedOddChunk |= odd;
    uint64_t advance = static_cast<uint32_t>(ChunkHeaderSize + chunkSize);
    if (walk == ChunkWalk::Padded) advance = uint64_t{ChunkHeaderSize} + chunkSize + odd;
    if (advance == 0) return WAVStatus::ChunkSizeWraps;
    position += advance;
    remaining -= static_cast<uint32_t>(advance);
    if (remaining == 0) break;
  }
  if (!layout.hasFormat) return WAVStatus::MissingFormat;
  if (!layout.hasData) return WAVStatus::MissingData;
  return WAVStatus::Accepted;
}

// The walk as stored, then, only where that one passed an odd-sized chunk
// and came up without both chunks, the walk with pad bytes. A visitor sees
// the chunks of the walk that is reported.
WAVStatus FindChunks(const uint8_t* file, size_t size, WAVLayout& layout, ChunkVisitor* visitor) {
  const WAVLayout start = layout;
  WAVStatus status = WalkChunks(file, size, ChunkWalk::Plain, layout, nullptr);
  if (status != WAVStatus::Accepted && layout.passedOddChunk) {
    WAVLayout padded = start;
    padded.walk = ChunkWalk::Padded;
    const WAVStatus paddedStatus = WalkChunks(file, size, ChunkWalk::Padded, padded, nullptr);
    if (paddedStatus == WAVStatus::Accepted) {
      padded.passedOddChunk = true;
      layout = padded;
      status = paddedStatus;
    }
  }
  if (visitor) {
    WAVLayout replay = start;
    WalkChunks(file, size, layout.walk, replay, visitor);
  }
  return status;
}

// The extensible format's subformat GUID: the standard ones are a 16-bit
// format tag followed by this fixed tail.
void ReadSubformat(const uint8_t* file, size_t size, WAVLayout& layout) {
  static const uint8_t GUIDTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  if (!StatesExtensibleBody(layout) || !Fits(layout.formatOffset, ExtensibleSize, size)) return;
  const uint8_t* body = file + layout.formatOffset;
  if (ReadU16LE(body + 16) < 22 || std::memcmp(body + 26, GUIDTail, sizeof GUIDTail) != 0) return;
  layout.hasSubformat = true;
  layout.validBits = ReadU16LE(body + 18);
  layout.subformatTag = ReadU16LE(body + 24);
}

// The three fields sit at fixed body offsets whatever size the chunk states,
// so a short chunk's fields come from the bytes after it, as long as they are
// in the file.
WAVStatus CheckFormat(const uint8_t* file, size_t size, WAVLayout& layout) {
  if (!Fits(layout.formatOffset, FormatFieldsSize, size)) return WAVStatus::FormatPastEnd;
  const uint8_t* body = file + layout.formatOffset;
  layout.hasFormatFields = true;
  layout.formatTag = ReadU16LE(body);
  layout.channels = ReadU16LE(body + 2);
  layout.sampleRate = ReadU32LE(body + 4);
  layout.blockAlign = ReadU16LE(body + 12);
  layout.bitsPerSample = ReadU16LE(body + 14);
  ReadSubformat(file, size, layout);
  if (layout.formatTag != 1) return WAVStatus::NotPCM;
  if (layout.channels != 1) return WAVStatus::NotMono;
  if (layout.bitsPerSample != 16) return WAVStatus::Not16Bit;
  return WAVStatus::Accepted;
}

bool FindChunkOnWalk(const uint8_t* file, size_t size, uint32_t riffSize, ChunkWalk walk,
                     const char* id, uint64_t& bodyOffset, uint32_t& bodySize) {
  uint32_t remaining = riffSize - 4;
  uint64_t position = 12;
  while (remaining != 0 && Fits(position, ChunkHeaderSize, size)) {
    const uint32_t chunkSize = ReadU32LE(file + position + 4);
    if (HasId(file + position, id)) {
      bodyOffset = position + ChunkHeaderSize;
      bodySize = chunkSize;
      return true;
    }
    uint64_t advance = static_cast<uint32_t>(ChunkHeaderSize + chunkSize);
    if (walk == ChunkWalk::Padded)
      advance = uint64_t{ChunkHeaderSize} + chunkSize + (chunkSize & 1);
    if (advance == 0) return false;
    position += advance;
    remaining -= static_cast<uint32_t>(advance);
  }
  return false;
}

}  // namespace

uint32_t FormatBytesRead(const WAVLayout& layout) {
  return StatesExtensibleBody(layout) ? ExtensibleSize : FormatFieldsSize;
}

bool FindChunk(const uint8_t* file, size_t size, const WAVLayout& layout, const char* id,
               uint64_t& bodyOffset, uint32_t& bodySize) {
  if (size < 12) return false;
  if (FindChunkOnWalk(file, size, layout.riffSize, layout.walk, id, bodyOffset, bodySize))
    return true;
  return layout.walk == ChunkWalk::Plain &&
         FindChunkOnWalk(file, size, layout.riffSize, ChunkWalk::Padded, id, bodyOffset, bodySize);
}

bool StatesPipeHeader(uint32_t riffSize, uint32_t dataSize) {
  // Writing to a pipe, arecord states 2 GiB of data and SoX 4 KiB less,
  // each under a RIFF size that holds nothing after it.
  constexpr uint32_t CaptureDataSize = 0x80000000u;
  constexpr uint32_t SoXDataSize = 0x7FFFF000u;
  for (const uint32_t stated : {CaptureDataSize, SoXDataSize})
    if (dataSize == stated && riffSize == stated + 36) return true;
  return dataSize == UINT32_MAX || (dataSize == 0 && (riffSize == 0 || riffSize == UINT32_MAX));
}

WAVLayout ParseWAV(const uint8_t* file, size_t size, ChunkVisitor* visitor) {
  return ParseWAV(file, size, visitor, false);
}

WAVLayout ParseWAV(const uint8_t* file, size_t size, ChunkVisitor* visitor, bool pipeHeaders) {
  WAVLayout layout;
  layout.fileSize = size;
  if (size)
    std::memcpy(layout.start, file, size < sizeof layout.start ? size : sizeof layout.start);
  if (size < 12) {
    layout.status = WAVStatus::TooShort;
    return layout;
  }
  if (!HasId(file, "RIFF") || !HasId(file + 8, "WAVE")) {
    layout.status = WAVStatus::NotRIFFWAVE;
    return layout;
  }
  layout.riffSize = ReadU32LE(file + 4);
  layout.status = FindChunks(file, size, layout, visitor);
  if (layout.status != WAVStatus::Accepted) return layout;
  layout.status = CheckFormat(file, size, layout);
  layout.dataLength = layout.dataSize;
  if (pipeHeaders && StatesPipeHeader(layout.riffSize, layout.dataSize)) {
    layout.pipeHeader = true;
    layout.dataLength = layout.dataOffset <= size ? size - layout.dataOffset : 0;
    layout.dataSize = static_cast<uint32_t>(std::min<uint64_t>(layout.dataLength, UINT32_MAX));
  }
  if (layout.status == WAVStatus::Accepted && !Fits(layout.dataOffset, layout.dataSize, size))
    layout.status = WAVStatus::DataPastEnd;
  return layout;
}

}  // namespace adpcm68
