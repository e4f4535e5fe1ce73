// SPDX-License-Identifier: MIT
// Reading a WAV file's layout: the chunk walk, its format fields, and the
// headers pipes are written with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adpcm68 {

enum class WAVStatus : uint8_t {
  Accepted,
  TooShort,        // fewer than 12 bytes
  NotRIFFWAVE,     // no "RIFF" ... "WAVE" at the start
  NoChunks,        // RIFF size 4: nothing follows the form type
  ChunkPastEnd,    // a chunk header lies beyond the bytes present
  ChunkSizeWraps,  // 8 + size is 0 in 32 bits: the walk would never advance
  MissingFormat,   // the walk ended without a "fmt " chunk
  MissingData,     // the walk ended without a "data" chunk
  FormatPastEnd,   // fewer than 16 format bytes before the end of the file
  NotPCM,          // format tag other than 1
  NotMono,         // channel count other than 1
  Not16Bit,        // bits per sample other than 16
  DataPastEnd,     // the data size claims more bytes than the file holds
};

// How the chunks were walked. Plain: each chunk follows the last after
// exactly 8 + size bytes. Padded: after a body of odd size a pad byte is
// skipped too, as RIFF writers store it; taken only when the plain walk
// passed an odd-sized chunk and could not find both chunks, so a file the
// plain walk takes is read exactly as before.
enum class ChunkWalk : uint8_t { Plain, Padded };

struct WAVLayout {
  WAVStatus status = WAVStatus::TooShort;
  ChunkWalk walk = ChunkWalk::Plain;
  bool passedOddChunk = false;  // the plain walk stepped over an odd-sized chunk
  uint64_t fileSize = 0;
  uint8_t start[12] = {};  // the file's first bytes (as many as it has), to name what it is
  uint32_t riffSize = 0;
  bool hasFormat = false;
  bool hasData = false;
  uint64_t formatOffset = 0;  // offset of the format body
  uint32_t formatSize = 0;
  bool hasFormatFields = false;  // the 16 bytes of format fields were in the file
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  // WAVE_FORMAT_EXTENSIBLE (0xFFFE) with its 22 extra bytes inside the chunk:
  // the tag its subformat GUID stands for, and the bits that carry sound.
  bool hasSubformat = false;
  uint16_t subformatTag = 0;
  uint16_t validBits = 0;
  uint64_t dataOffset = 0;  // offset of the data body
  uint32_t dataSize = 0;
  // The data's bytes: dataSize, but under a streamed header what the input
  // holds, which may well pass 4 GiB (dataSize then stops at 4 GiB - 1).
  uint64_t dataLength = 0;
  // The input's size was known before it was read (a regular file): a
  // streamed header there is what a writer that was cut off left.
  bool inputSized = false;
  // The header stated a streamed length (see StatesPipeHeader), read as
  // "to the end of the input": dataSize is what the input holds.
  bool pipeHeader = false;
};

// Called for each chunk the walk visits, in file order: the chunks of the
// walk whose result the layout reports.
struct ChunkVisitor {
  virtual void OnChunk(const uint8_t id[4], uint32_t size, uint64_t offset) = 0;

 protected:
  ~ChunkVisitor() = default;
};

// Walks the RIFF chunks of an in-memory WAV file and checks that it holds
// 16-bit mono PCM. Never reads outside [file, file + size).
WAVLayout ParseWAV(const uint8_t* file, size_t size, ChunkVisitor* visitor = nullptr);
// The same, but with `pipeHeaders` a streamed header's data runs to the end
// of the bytes given (at most 4 GiB - 1 of them), as pipes are written.
WAVLayout ParseWAV(const uint8_t* file, size_t size, ChunkVisitor* visitor, bool pipeHeaders);

// Whether the sizes found are the placeholders a writer puts in a header
// whose length it does not know yet (a pipe): a data size of 0xFFFFFFFF, or
// a data size of 0 under a RIFF size of 0 or 0xFFFFFFFF, or arecord's data
// size of 2 GiB (0x80000000) or SoX's 0x7FFFF000 under the RIFF size of a
// file that ends with it (the data size + 36). A data chunk that is empty
// in a finished file stays empty.
bool StatesPipeHeader(uint32_t riffSize, uint32_t dataSize);

// How many bytes from the format body's start ParseWAV reads for a layout
// whose format fields it found: the 16 of the fields, or 40 for an
// extensible format whose chunk states its extra bytes. A layout parsed
// from the start of a file is the whole file's only where all of them
// were there.
uint32_t FormatBytesRead(const WAVLayout& layout);

// The first chunk called `id` on the whole chain that `layout` was walked
// with (or, after a plain walk, on the padded one), up to the end of the
// RIFF size or of the file: its body's offset and stated size. False if
// there is none.
bool FindChunk(const uint8_t* file, size_t size, const WAVLayout& layout, const char* id,
               uint64_t& bodyOffset, uint32_t& bodySize);

}  // namespace adpcm68
