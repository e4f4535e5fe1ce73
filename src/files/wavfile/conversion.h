// SPDX-License-Identifier: MIT
// The one encode and the one decode of WAV files and streams: their
// sources, sinks, options and results, and whole-file reading.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_buffer.h"
#include "wav_header.h"
#include "wav_reading.h"

namespace adpcm68 {

enum class ConvertStatus : uint8_t {
  Done,
  SourceUnreadable,  // cannot open, size or read the source
  SourceNotAFile,    // neither a regular file nor a pipe (EISDIR: a folder)
  Rejected,          // the WAV layout says why
  TooLarge,          // the output cannot be described by a WAV header
  OutOfMemory,
  TargetExists,         // exclusive create asked for, and the target is there
  TargetUncreatable,    // cannot create the output or put it in place
  TargetWriteFailed,    // the write failed or was short; the old target is kept
  SourceBeingRecorded,  // a recorder is writing the source (EBUSY)
  TargetBeingRecorded,  // a recorder is writing the target, which is left alone (EBUSY)
  // A symbolic link on the way to the target, in a sticky world-writable
  // folder, is owned by neither the caller nor the folder's owner (EACCES).
  TargetLinkRefused,
};

struct ConvertResult {
  ConvertStatus status = ConvertStatus::Done;
  int systemError = 0;        // errno of a failed file operation
  WAVLayout wav;              // for encodes: what the reader found
  uint64_t bytesWritten = 0;  // what went to the target; its size once Done
};

struct ConvertOptions {
  bool exclusive = false;                  // never replace an existing target
  uint32_t sampleRate = OutputSampleRate;  // rate stated by decoded WAV files
  unsigned threads = 0;                    // codec threads; 0: one per core (decoding: one fewer)
  int quality = 0;                         // encoder search quality; 0: the greedy encoder
  // Encoding: the sample stage (any format, rate and channel count the
  // readers take, mixed to mono, resampled to 44100 Hz, dithered to 16 bits).
  bool convert = false;
  size_t bufferBytes = 0;  // samples held at a time; 0: the direction's default (below)
  // Encoding: a WAV header with a pipe's sizes (StatesPipeHeader) means
  // the data runs to the end of the input, as for the tool's pipes. Off (the
  // exports), its sizes are taken as written: a data size of 0 is an empty
  // chunk, and 0xFFFFFFFF is refused as claiming more than the input holds.
  bool pipeHeaders = false;
  // Where given, the input bytes coded so far are added to it as they are
  // coded (a buffer at a time), for a progress display on another thread.
  std::atomic<uint64_t>* bytesCoded = nullptr;
};

// The stream a WAV file's samples make, and so a stream file's length: a
// byte for each pair of samples. An odd last sample's half-filled byte is
// not part of it.
inline uint64_t StreamBytesOf(const WAVLayout& layout) { return layout.dataLength / 4; }

// The longest stream whose WAV image (44 + 4 bytes a stream byte) a 32-bit
// header can still describe.
constexpr uint64_t MaxStreamBytes = (UINT32_MAX - WAVHeaderSize) / 4;

// Where a conversion reads: a file by its multibyte path, standard input,
// or bytes in memory, which are read where they are. The path and the
// bytes are the caller's and must outlive the conversion.
struct ConvertSource {
  enum class Kind : uint8_t { File, StandardInput, Memory };
  Kind kind = Kind::File;
  const char* path = nullptr;
  // In memory, the whole input; for standard input, bytes read from it
  // already (LookAtStandardInput), which the conversion takes first.
  const uint8_t* data = nullptr;
  size_t size = 0;
  // For standard input: the open file read in its place (a named pipe the
  // caller opened), which stays the caller's to close; null for stdin.
  std::FILE* openFile = nullptr;

  static ConvertSource File(const char* path) { return {Kind::File, path, nullptr, 0}; }
  static ConvertSource StandardInput() { return {Kind::StandardInput, nullptr, nullptr, 0}; }
  // Standard input whose first `size` bytes were read into `read`: they
  // come first, and the rest is read on from where the input stands.
  static ConvertSource StandardInputAfter(const uint8_t* read, size_t size) {
    return {Kind::StandardInput, nullptr, read, size};
  }
  // An open file whose first `size` bytes were read into `read`.
  static ConvertSource OpenFileAfter(std::FILE* file, const uint8_t* read, size_t size) {
    return {Kind::StandardInput, nullptr, read, size, file};
  }
  static ConvertSource Memory(const uint8_t* data, size_t size) {
    return {Kind::Memory, nullptr, data, size};
  }
  // A name as the tool takes it: "-" is standard input.
  static ConvertSource Named(const std::string& name);
};

// Standard input's first bytes, to be looked at before it is converted: up
// to `wanted` of them into `start` (`got` says how many; fewer where the
// input ends), and the source that converts all of it. A regular file is
// read from its start, where a conversion reads it too, and left there; a
// pipe gives its bytes only once, so the source returned hands them to the
// conversion before the rest, and `start` must outlive it. What a
// conversion refuses to read (a terminal, a device) is not read at all. A
// read error is left for the conversion to meet and report.
ConvertSource LookAtStandardInput(uint8_t* start, size_t wanted, size_t& got);

// Where a conversion writes: a file that bears its name only once whole
// (through an OutputFile), standard output or another open file (written
// where it stands, appending where it appends), or a vector in memory,
// which like a file takes the output only once it is whole: a failure
// leaves it as it was.
class OutputBatch;

struct ConvertSink {
  enum class Kind : uint8_t { File, StandardOutput, Memory };
  Kind kind = Kind::File;
  const char* path = nullptr;
  std::vector<uint8_t>* memory = nullptr;
  std::FILE* openFile = nullptr;  // for StandardOutput: null for stdout itself
  // For a file: flushed and named with the batch's other outputs, later.
  OutputBatch* batch = nullptr;

  static ConvertSink File(const char* path) { return {Kind::File, path, nullptr, nullptr}; }
  static ConvertSink StandardOutput() { return {Kind::StandardOutput, nullptr, nullptr, nullptr}; }
  // An open file, the caller's to close once the conversion is over.
  static ConvertSink OpenFile(std::FILE* file) {
    return {Kind::StandardOutput, nullptr, nullptr, file};
  }
  static ConvertSink Memory(std::vector<uint8_t>& memory) {
    return {Kind::Memory, nullptr, &memory, nullptr};
  }
  // A name as the tool takes it: "-" is standard output.
  static ConvertSink Named(const std::string& name);
};

// The one encode and the one decode, from a source to a sink, holding a
// buffer of about options.bufferBytes of samples at a time whatever the
// input's size. A WAV file is read whole only for the searching encoder
// (quality above 0) and where its first buffer cannot settle its chunks.
// A refused input creates nothing, and a failure leaves no file under the
// target's name. Decoding a stream of unknown length (a pipe) writes a
// header with both sizes at their largest, as other tools do for pipes, and
// puts the true sizes in at the end where the output can seek. Decoding
// holds two buffers of samples, one written while the next is decoded, and
// its threads meet three times a buffer: its buffers are larger, so that
// they meet less often. The result says how many bytes went to the sink.
constexpr size_t DefaultBufferBytes = size_t{8} << 20;
constexpr size_t DefaultDecodeBufferBytes = size_t{16} << 20;
ConvertResult EncodeWAV(const ConvertSource& source, const ConvertSink& sink,
                        const ConvertOptions& options = {});

// Where a decode's samples go instead of a WAV file: a file of another
// format, written a piece at a time, that bears its name only once whole.
struct DecodedSampleWriter {
  virtual ConvertStatus Open(const ConvertSink& sink, bool exclusive, uint32_t sampleRate,
                             int& systemError) = 0;
  // `count` 16-bit little-endian samples; false once the output failed.
  virtual bool Write(const uint8_t* samples, size_t count, int& systemError) = 0;
  virtual ConvertStatus Finish(int& systemError) = 0;
  virtual uint64_t written() const = 0;

 protected:
  ~DecodedSampleWriter() = default;
};

ConvertResult DecodeADPCM68(const ConvertSource& source, const ConvertSink& sink,
                            const ConvertOptions& options = {});
// The same, with the samples going to `writer` rather than a WAV file.
ConvertResult DecodeADPCM68Into(const ConvertSource& source, const ConvertSink& sink,
                                const ConvertOptions& options, DecodedSampleWriter& writer);

// The conversions on multibyte paths as the exports use them: 1 when the
// target was written, 0 when nothing was.
int ConvertWAVToADPCM68(const char* sourcePath, const char* targetPath);
int ConvertADPCM68ToWAV(const char* sourcePath, const char* targetPath);

// Whole-file reading, for the tool's info and compare and the module's
// read_wav.
// Only regular files and pipes are read; anything else is SourceNotAFile,
// refused before any memory is taken. A file longer than maxSize is refused
// with TooLarge before it is read.
// Reads `wanted` bytes from an open file, fewer only where it ends; a read
// cut short by a signal that ended nothing is read on. False, with errno's
// reason, on a read error.
bool ReadFromFile(std::FILE* file, uint8_t* out, size_t wanted, size_t& got, int& systemError);

ConvertStatus ReadWholeFile(const char* path, FileBuffer& buffer, int& systemError,
                            uint64_t maxSize = UINT64_MAX);
// Writes `size` bytes as the file `path` through an OutputFile.
ConvertStatus WriteWholeFile(const char* path, const uint8_t* data, size_t size, bool exclusive,
                             int& systemError);

}  // namespace adpcm68
