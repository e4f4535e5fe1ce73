// SPDX-License-Identifier: MIT
// adpcm68::codec: the ADPCM68 coder for in-process use, fed in pieces of
// any length, e.g. while recording. Link adpcm68::codec (a static library).
//
// The stream is 4-bit IMA ADPCM, two codes a byte, the earlier sample in the
// high nibble, starting from predictor 0 and step index 0. The encoder's
// bytes for a whole stream are those WAV2ADPCM68 writes for the same samples.
#ifndef ADPCM68_CODEC_HPP
#define ADPCM68_CODEC_HPP

#include <cstddef>
#include <cstdint>

#include "adpcm68/version.h"

namespace adpcm68 {
// The version of the library linked in (ADPCM68_VERSION_STRING of its
// build), to compare with the headers' ADPCM68_VERSION_STRING.
const char* Version();
}  // namespace adpcm68

namespace adpcm68::codec {

class StreamEncoder {
 public:
  // Encodes `count` samples and writes the whole bytes they complete to
  // `out`, which must have room for (count + 1) / 2 bytes. A sample left
  // without a partner waits for the next call rather than being padded.
  // Returns the number of bytes written.
  size_t Encode(const int16_t* samples, size_t count, uint8_t* out);

  // True when one sample waits for a partner. An ADPCM68 stream cannot hold
  // half a byte, so such a sample at the very end is dropped, as it is by
  // WAV2ADPCM68.
  bool HasPendingSample() const { return pending_ != NoPending; }

  // Starts a new stream.
  void Reset();

 private:
  static constexpr uint32_t NoPending = 0x100;
  int32_t predictor_ = 0;
  int32_t index_ = 0;
  uint32_t pending_ = NoPending;  // the waiting sample's code, shifted high
};

// The highest quality EncodeWhole takes.
constexpr int MaxQuality = 4;

// Encodes a whole stream of `count` samples into (count + 1) / 2 bytes at
// `out`, on up to `threads` threads (0: one per core). Quality 0 gives the
// bytes WAV2ADPCM68 writes. Higher qualities search over the codes for a
// stream that decodes closer to the samples (every decoder plays it; it is
// never further from them, in squared error, than quality 0's), each level
// slower than the one below; 3 and 4 also prepare the step for sudden onsets.
// What each level gains and costs is measured in docs/quality.md.
// Returns false, with `out` undefined, when memory ran out or `count`
// exceeds 2^31 - 1. A thread that cannot start leaves its share of the work
// to the calling thread.
bool EncodeWhole(const int16_t* samples, size_t count, uint8_t* out, int quality,
                 unsigned threads = 0);

class StreamDecoder {
 public:
  // Decodes `count` stream bytes into 2 x count samples at `out`.
  void Decode(const uint8_t* bytes, size_t count, int16_t* out);

  // Starts a new stream.
  void Reset();

 private:
  int32_t predictor_ = 0;
  int32_t index16_ = 0;
};

}  // namespace adpcm68::codec

#endif  // ADPCM68_CODEC_HPP
