// SPDX-License-Identifier: MIT
// encode --convert: any integer or float PCM WAV file the reader can walk,
// mixed down to mono, resampled to 44100 Hz and dithered to 16 bits, then
// encoded as a file of those samples would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../recorder/recorder.h"
#include "../wavfile/wavfile.h"
#include "pcm_format.h"
#include "resampler.h"

namespace adpcm68 {

struct PCMConversion {
  ConvertStatus status = ConvertStatus::Done;  // Done, Rejected, TooLarge or OutOfMemory
  std::string did;  // "48000 Hz stereo 24-bit → 44100 Hz mono 16-bit"; empty if nothing changed
  std::string refusal;  // why the file cannot be converted
  // What the input is where it is not a RIFF/WAVE file: "a FLAC file
  // (16-bit PCM)"; empty for WAV.
  std::string read;
};

// What the sample stage does to samples of `format`: "48000 Hz stereo
// 24-bit → 44100 Hz mono 16-bit"; empty where it changes nothing.
std::string DescribeChange(const SourceFormat& format);

// True when ConvertToMono16 would take a file of this layout.
bool ConversionTakes(const WAVLayout& layout);

class DitheredQuantizer;

// A source's samples, taken in pieces of whole frames, as 16-bit mono
// samples at 44100 Hz, the same whatever the pieces: mixed, resampled and
// dithered a block of frames at a time, counted from the first frame.
class MonoConverter {
 public:
  // Takes each piece of 16-bit little-endian samples; false stops the
  // conversion.
  using Output = std::function<bool(const uint8_t* samples, size_t count)>;

  // At `outputRate`: the stream's 44100 Hz, or for playing, the source's
  // own rate (mixed and made 16-bit, not resampled).
  MonoConverter(const SourceFormat& format, Output output, uint32_t outputRate = OutputSampleRate);
  ~MonoConverter();
  MonoConverter(const MonoConverter&) = delete;
  MonoConverter& operator=(const MonoConverter&) = delete;

  // False when the resampler cannot start; `error` says why.
  bool Start(std::string& error);
  // False when the output stopped, or the resampler failed and `error`
  // says why.
  bool Convert(const uint8_t* data, size_t frames, std::string& error);
  // Gives what the resampler still holds.
  bool Finish(std::string& error);

 private:
  bool Exact(const uint8_t* data, size_t frames);
  bool Block(std::string& error);
  bool Emit(const std::vector<float>& samples);

  SourceFormat format_;
  Output output_;
  uint32_t outputRate_;
  bool resample_;
  Resampler resampler_;
  std::unique_ptr<DitheredQuantizer> quantize_;
  std::vector<float> mixed_;  // the block being filled
  std::vector<float> resampled_;
  std::vector<uint8_t> samples_;
};

// Makes `canonical` a 44-byte-header WAV image of 16-bit mono samples at
// 44100 Hz from the WAV image `wav`. A file that is already that keeps its
// samples exactly. `layout` is what the reader found in `wav`; with
// `pipeHeaders` a streamed header's data runs to the end of `wav`.
PCMConversion ConvertToMono16(const uint8_t* wav, size_t size, std::vector<uint8_t>& canonical,
                              WAVLayout& layout, bool pipeHeaders = false);

// Half the plain encoder's buffer: the conversion, not the reading, takes
// the time, and its samples take a buffer of their own.
constexpr size_t ConvertBufferBytes = DefaultBufferBytes / 2;

// encode --convert of one file ("-": standard input), holding a buffer of
// about `bufferBytes` of it at a time, with the bytes of ConvertToMono16
// and EncodeWAV on the whole file. The searching encoder, and a file whose
// chunks cannot be told from its first buffer, take the whole file.
ConvertResult EncodeConverted(const std::string& input, const std::string& output,
                              const ConvertOptions& options, PCMConversion& pcm,
                              size_t bufferBytes = ConvertBufferBytes);
// The same into any sink.
ConvertResult EncodeConverted(const std::string& input, const ConvertSink& output,
                              const ConvertOptions& options, PCMConversion& pcm,
                              size_t bufferBytes = ConvertBufferBytes);
// The same from any source.
ConvertResult EncodeConverted(const ConvertSource& input, const ConvertSink& output,
                              const ConvertOptions& options, PCMConversion& pcm,
                              size_t bufferBytes = ConvertBufferBytes);

}  // namespace adpcm68
