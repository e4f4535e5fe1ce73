// SPDX-License-Identifier: MIT
// A WAV file's data a buffer at a time, and the encoder that takes samples
// in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/codec.h"
#include "conversion.h"
#include "file_buffer.h"
#include "output_file.h"

namespace adpcm68 {

// What WAVDataReader::size() gives for an input whose size cannot be told.
constexpr uint64_t UnknownInputSize = UINT64_MAX;

// A WAV file's data chunk a buffer at a time, for a conversion that takes
// its samples in pieces: each buffer is read ahead on a thread of its own
// while the one before is worked on. A file that fits in its first buffer,
// or whose chunks cannot be told from it, is for the caller to take whole.
class WAVDataReader {
 public:
  WAVDataReader();
  ~WAVDataReader();
  WAVDataReader(const WAVDataReader&) = delete;
  WAVDataReader& operator=(const WAVDataReader&) = delete;

  // Opens the source, reads its first buffer and walks the chunks found
  // there.
  // With pipeHeaders, a streamed header's data runs to the end of the input.
  ConvertStatus Open(const ConvertSource& source, size_t bufferBytes, int& systemError,
                     bool pipeHeaders = false);
  // The first buffer holds the whole input, and the layout is its own.
  bool whole() const;
  // The first buffer told the whole file's layout: its data is to be read
  // a buffer at a time, or it is refused as it stands (not RIFF/WAVE, or
  // no chunks). Otherwise ReadWhole.
  bool buffered() const;
  // The input's size, or UnknownInputSize for a pipe, whose end alone
  // tells it.
  uint64_t size() const;
  // The source's bytes where it is in memory, to be taken whole where they
  // lie; null for a file or a pipe.
  const uint8_t* inputInMemory() const;
  // What the walk found. Once buffered, its file size is the input's, and a
  // 16-bit mono file's data past the first buffer is no longer a fault,
  // unless it runs past the end of a file of known size.
  WAVLayout& layout();
  // Closes the input once it is read: an output that replaces it takes its
  // name only after that (Windows refuses to replace an open file).
  void CloseInput();
  // The whole input, the first buffer included.
  ConvertStatus ReadWhole(FileBuffer& image, int& systemError);
  // The next buffer of the data chunk: whole multiples of `unit` bytes but
  // for the last; none (size 0) at its end. An input that ends before the
  // data does is Rejected, with the layout's status DataPastEnd.
  ConvertStatus Next(size_t unit, const uint8_t*& data, size_t& size, int& systemError);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Encodes 16-bit samples pushed in pieces of any size, a buffer at a time,
// into a stream whose bytes are those of the whole-file encoder on the same
// samples: an odd last sample is left out. Nothing bears the target's name
// unless Finish succeeds.
// The greedy encoder codes a buffer at a time; options.quality above 0
// takes all the samples at once, through EncodeAll.
class BufferedEncoder {
 public:
  explicit BufferedEncoder(const ConvertOptions& options = {});
  // Push, EncodeAll and Finish only once this has succeeded.
  ConvertStatus Open(const ConvertSink& sink, int& systemError);
  // `count` samples, little-endian; false once the output has failed.
  bool Push(const uint8_t* samples, size_t count);
  // All of the input's samples at once, where they lie, for a caller that
  // holds them whole; not mixed with Push. Unlike Push, it adds the bytes
  // of the samples to options.bytesCoded as it codes them.
  bool EncodeAll(const uint8_t* samples, size_t count);
  // Encodes what is left and puts the output in place.
  ConvertResult Finish();

 private:
  void EncodeBuffer(const uint8_t* samples, size_t count);
  bool SearchAll(const uint8_t* samples, size_t count);
  bool Fail(ConvertStatus status, int systemError);

  ConvertOptions options_;
  size_t buffer_;  // samples, even
  FileBuffer samples_;
  FileBuffer stream_;
  size_t used_ = 0;
  ADPCMState state_{0, 0};
  SinkWriter output_;
  bool writing_ = true;
  ConvertStatus failure_ = ConvertStatus::Done;  // of the coding, not the output
  int systemError_ = 0;
};

}  // namespace adpcm68
