// SPDX-License-Identifier: MIT
// What an input is, told from its first bytes alone: the audio containers
// the tool meets, so that encode can choose its reader, and decode and info
// know an audio file from an ADPCM68 stream (whose bytes may be anything).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace adpcm68 {

enum class Container : uint8_t {
  Unknown,    // no container known here: for decode, an ADPCM68 stream
  RIFFWAVE,   // the WAV reader's own
  OtherRIFF,  // RIFF of another form (AVI, ...)
  RIFX,
  RF64,
  BW64,
  Wave64,
  AIFF,
  AIFC,
  Ogg,
  FLAC,
  MP3WithID3,
  MPEGFrames,  // MPEG audio frames with no tag before them
  CAF,
  AU,
  OtherSoundFile,  // one the sound-file library knows by a mark of its own
  // Containers the sound-file library cannot read: FFmpeg can.
  MP4,       // M4A, MP4, MOV: an 'ftyp' box
  ADTS,      // bare AAC frames
  Matroska,  // MKA, WebM
  ASF,       // WMA
  WavPack,
  APE,
};

// Whether the sound-file library may read it (where the build has one).
bool SoundFileMayRead(Container container);

// A WAV format tag that the WAV reader does not decode and the sound-file
// library does: A-law, µ-law, IMA and MS ADPCM, GSM 6.10.
bool SoundFileDecodesWAVFormat(uint16_t formatTag);

// The WAV file that starts with `start` holds such a format (its format
// chunk among those bytes) and this build has the sound-file library.
bool SoundFileDecodesWAV(const uint8_t* start, size_t size);

// Such a WAV file as a person reads it: "a WAV file of IMA ADPCM".
std::string EncodedWAVName(const uint8_t* start, size_t size);

// Bytes enough for every container below to be told, MPEG frames included.
constexpr size_t ContainerSniffBytes = 4096;

// What `start` (the first `size` bytes of an input, fewer when it is
// shorter) begins.
Container RecogniseContainer(const uint8_t* start, size_t size);

// The container as a person reads it, "a FLAC file"; empty for Unknown and
// RIFFWAVE.
std::string ContainerName(Container container);

// An audio file of any kind: what decode refuses to take as a stream.
inline bool IsAudioFile(Container container) { return container != Container::Unknown; }

}  // namespace adpcm68
