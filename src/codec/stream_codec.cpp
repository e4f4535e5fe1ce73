// SPDX-License-Identifier: MIT
// The piecewise coder behind include/adpcm68/codec.hpp, on the same serial
// coders as the file conversions. Samples pass through a little-endian
// staging block so the result is the same on any host.
#include <algorithm>

#include "adpcm68/codec.hpp"
#include "codec.h"

namespace adpcm68::codec {

namespace {

constexpr size_t StageSamples = 2048;  // even, so blocks end on byte boundaries

void StageLE(const int16_t* samples, size_t count, uint8_t* bytes) {
  for (size_t i = 0; i < count; ++i) WriteSampleLE(bytes + 2 * i, samples[i]);
}

}  // namespace

size_t StreamEncoder::Encode(const int16_t* samples, size_t count, uint8_t* out) {
  ADPCMState state{predictor_, index_};
  uint8_t stage[2 * StageSamples];
  uint8_t* const start = out;
  if (count > 0 && pending_ != NoPending) {
    // Completes the byte whose high nibble the last call left waiting.
    StageLE(samples, 1, stage);
    uint8_t pair;
    ADPCMEncode(&state, stage, 1, &pair);
    *out++ = static_cast<uint8_t>(pending_ | pair >> 4);
    pending_ = NoPending;
    ++samples;
    --count;
  }
  while (count > 0) {
    const size_t n = std::min(count, StageSamples);
    StageLE(samples, n, stage);
    const size_t paired = n & ~size_t{1};
    ADPCMEncode(&state, stage, static_cast<int32_t>(paired), out);
    out += paired / 2;
    if (n & 1) {
      uint8_t last;  // the odd last code, in the high nibble
      ADPCMEncode(&state, stage + 2 * paired, 1, &last);
      pending_ = last;
    }
    samples += n;
    count -= n;
  }
  predictor_ = state.predictor;
  index_ = state.index;
  return static_cast<size_t>(out - start);
}

void StreamEncoder::Reset() { *this = StreamEncoder(); }

void StreamDecoder::Decode(const uint8_t* bytes, size_t count, int16_t* out) {
  ADPCMState state{predictor_, index16_};
  uint8_t stage[2 * StageSamples];
  while (count > 0) {
    const size_t n = std::min(count, StageSamples / 2);
    ADPCMDecode(&state, bytes, static_cast<int32_t>(2 * n), stage);
    for (size_t i = 0; i < 2 * n; ++i) out[i] = static_cast<int16_t>(ReadSampleLE(stage + 2 * i));
    bytes += n;
    out += 2 * n;
    count -= n;
  }
  predictor_ = state.predictor;
  index16_ = state.index;
}

void StreamDecoder::Reset() { *this = StreamDecoder(); }

}  // namespace adpcm68::codec
