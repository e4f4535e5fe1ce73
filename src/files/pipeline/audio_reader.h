// SPDX-License-Identifier: MIT
// Any input the readers take, as samples a piece at a time: for playing,
// comparing and reading into memory. The reader is chosen by the content:
// the WAV reader for RIFF/WAVE (any integer or float PCM), the sound-file
// reader for FLAC, Ogg, MP3, AIFF and the rest, and, where asked, the
// ADPCM68 decoder for anything else. The sample stage runs where asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../samples/pcm_format.h"
#include "../samples/pcm_to_mono16.h"
#include "../wavfile/wavfile.h"

namespace adpcm68 {

class AudioReader {
 public:
  enum class Stage : uint8_t {
    Frames,  // as the file holds them: format() says how
    Mono16,  // mixed to mono, 16-bit, at the file's own rate
    Stream,  // mixed to mono, resampled to 44100 Hz, 16-bit: as encode --convert
  };
  struct Options {
    Stage stage = Stage::Frames;
    // An input that no reader knows is an ADPCM68 stream, decoded at
    // `streamRate`; otherwise it is refused as the WAV reader refuses it.
    bool decodeStreams = false;
    uint32_t streamRate = OutputSampleRate;
    // A WAV file whose data chunk claims more than the file holds (a
    // recording cut off) is read as far as it goes.
    bool takeTruncated = false;
  };

  AudioReader();
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  // Reads the input's header. Rejected, with report.refusal saying why, for
  // an input the readers cannot take; report.read says what it is.
  ConvertStatus Open(const ConvertSource& source, const Options& options, PCMConversion& report,
                     int& systemError);
  // How Read's frames are laid out: for Mono16 and Stream, 16-bit mono.
  const SourceFormat& format() const;
  // The input's frames at its own rate as its header states them, or
  // UINT64_MAX where it does not tell.
  uint64_t frames() const;
  // The input is an ADPCM68 stream.
  bool isStream() const;
  // The next frames, none at the end. Rejected, with report.refusal, where
  // the input turns out broken partway (a data chunk cut short).
  ConvertStatus Read(const uint8_t*& data, size_t& frames, PCMConversion& report, int& systemError);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace adpcm68
