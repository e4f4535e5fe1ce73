// SPDX-License-Identifier: MIT
// Audio files other than RIFF/WAVE (FLAC, Ogg Vorbis and Opus, MP3, AIFF,
// CAF, Wave64, RF64, AU and the rest), read through the sound-file library
// a buffer of frames at a time, from a file, a pipe or memory; and FLAC
// files written through it. A build without the library reads and writes
// none of them, and says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../samples/pcm_format.h"
#include "../wavfile/wavfile.h"

namespace adpcm68 {

// What a sound file holds, as its reader found it.
struct SoundFileFormat {
  std::string container;  // "FLAC", "Ogg", "AIFF", ...
  std::string encoding;   // "16-bit PCM", "Vorbis", "MPEG layer III", ...
  SourceFormat samples;   // how Next hands the frames: 16-bit, 32-bit or float
  // The frames the file states, or UnknownFrames (a pipe's Ogg, say).
  uint64_t frames = 0;
  // The samples are 16-bit integers or fewer bits, read exactly.
  bool exact16 = false;
};

constexpr uint64_t UnknownFrames = UINT64_MAX;

class SoundFileReader {
 public:
  SoundFileReader();
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  // Whether this build reads sound files at all.
  static bool Available();

  // Opens the source (whose first bytes a caller may have read already:
  // a StandardInputAfter source hands them on) and reads its header.
  // Rejected, with `refusal` saying why, when the library cannot read it.
  ConvertStatus Open(const ConvertSource& source, std::string& refusal, int& systemError);
  const SoundFileFormat& format() const;
  // The next frames, little-endian as format().samples says, at most
  // about a buffer of them; none at the end. Rejected, with `refusal`,
  // where the file's contents are found broken partway.
  ConvertStatus Next(const uint8_t*& data, size_t& frames, std::string& refusal, int& systemError);
  // Bytes of the input read so far, for progress.
  uint64_t bytesRead() const;
  // Closes the input once it is read.
  void CloseInput();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A 16-bit mono FLAC file at `sampleRate`, written through a sink a piece
// at a time: bears the sink's name only once Finish has put it whole.
class FLACWriter final : public DecodedSampleWriter {
 public:
  FLACWriter();
  ~FLACWriter();
  FLACWriter(const FLACWriter&) = delete;
  FLACWriter& operator=(const FLACWriter&) = delete;

  static bool Available();
  ConvertStatus Open(const ConvertSink& sink, bool exclusive, uint32_t sampleRate,
                     int& systemError) override;
  bool Write(const uint8_t* samples, size_t count, int& systemError) override;
  ConvertStatus Finish(int& systemError) override;
  uint64_t written() const override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace adpcm68
