// SPDX-License-Identifier: MIT
// The one encode's reader choice and sample stage on arbitrary bytes: the
// readers chosen by content (the WAV reader, the sound-file reader for
// FLAC, Ogg, MP3, AIFF, CAF and the rest, the ADPCM68 decoder), read as
// they are and through the stage, then encoded with and without the stage.
// Each either refuses or gives what it says it gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/files.h"

namespace {

using namespace adpcm68;

// Rates the resampler meets in real files; far lower ones make outputs
// thousands of times their input, which is no fault.
constexpr uint32_t MinRate = 4000;
// A few bytes of a compressed format may stand for hours of silence: past
// this many frames an input is no longer followed.
constexpr uint64_t MaxFrames = uint64_t{1} << 21;

// Reads the input through the reader at `stage`; false where it was
// refused, or too long or too slow to follow.
bool ReadAll(const uint8_t* data, size_t size, AudioReader::Stage stage, bool streams,
             uint64_t& frames) {
  AudioReader reader;
  AudioReader::Options options;
  options.stage = stage;
  options.decodeStreams = streams;
  PCMConversion report;
  int systemError = 0;
  if (reader.Open(ConvertSource::Memory(data, size), options, report, systemError) !=
      ConvertStatus::Done) {
    if (report.status == ConvertStatus::Rejected && report.refusal.empty()) std::abort();
    return false;
  }
  const SourceFormat format = reader.format();
  if (format.rate < MinRate && stage == AudioReader::Stage::Stream) return false;
  if (stage != AudioReader::Stage::Frames &&
      (format.channels != 1 || format.bytes != 2 || format.kind != SampleKind::SignedInteger))
    std::abort();
  frames = 0;
  for (;;) {
    const uint8_t* samples = nullptr;
    size_t count = 0;
    if (reader.Read(samples, count, report, systemError) != ConvertStatus::Done) return false;
    if (count == 0) return true;
    if (!samples) std::abort();
    // Every byte handed out is read, so that a sanitizer sees one past the end.
    volatile uint8_t last = samples[count * format.frameBytes() - 1];
    (void)last;
    frames += count;
    if (frames > MaxFrames) return false;
  }
}

void Encode(const uint8_t* data, size_t size, bool convert) {
  ConvertOptions options;
  options.convert = convert;
  options.pipeHeaders = true;
  std::vector<uint8_t> stream;
  PCMConversion report;
  const ConvertResult result =
      EncodeAudio(ConvertSource::Memory(data, size), ConvertSink::Memory(stream), options, report);
  if (result.status == ConvertStatus::Done && stream.size() != result.bytesWritten) std::abort();
  if (result.status != ConvertStatus::Done && !stream.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t frames = 0;
  ReadAll(data, size, AudioReader::Stage::Frames, true, frames);
  if (frames > MaxFrames) return 0;
  ReadAll(data, size, AudioReader::Stage::Mono16, false, frames);
  uint64_t converted = 0;
  const bool readable = ReadAll(data, size, AudioReader::Stage::Stream, false, converted);
  Encode(data, size, false);
  if (readable) Encode(data, size, true);
  return 0;
}
