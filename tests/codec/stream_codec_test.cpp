// SPDX-License-Identifier: MIT
// The streaming codec of adpcm68/codec.hpp: piecewise encoding and decoding
// give the bytes of the whole-file coders.
#include <gtest/gtest.h>

#include <random>

#include "adpcm68/codec.hpp"
#include "codec/codec.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// Pieces of random lengths, odd ones included, give the whole-stream bytes.
TEST(StreamCodec, PiecewiseEncodingEqualsTheFileEncoder) {
  for (size_t total : {0u, 1u, 2u, 7u, 10000u, 100001u}) {
    const auto samples = test::RandomSamples(total, static_cast<uint32_t>(total) + 1);
    const Bytes pcm = test::SampleBytes(samples);
    Bytes whole(StreamBytesFor(static_cast<uint32_t>(total)));
    ADPCMState state{0, 0};
    ADPCMEncode(&state, pcm.data(), static_cast<int32_t>(total), whole.data());
    // An unpaired last sample makes no byte here: a total of 7 leaves 3 bytes, and a total of 1
    // leaves none, matching a streaming encoder that still holds that sample.
    whole.resize(total / 2);  // what WAV2ADPCM68 writes

    std::mt19937 random(static_cast<uint32_t>(total));
    codec::StreamEncoder encoder;
    Bytes pieces;
    for (size_t at = 0; at < total;) {
      // A draw of 0 gives an empty piece, which must leave the encoder's state and pending sample
      // alone.
      const size_t n = std::min<size_t>(total - at, random() % 5000);
      // The extra last byte is a guard: for n = 5 the encoder may fill out[0] to out[2], and
      // out[3] must still be 0xEE.
      Bytes out((n + 1) / 2 + 1, 0xEE);
      const size_t written = encoder.Encode(samples.data() + at, n, out.data());
      ASSERT_LE(written, (n + 1) / 2);
      EXPECT_EQ(out.back(), 0xEE) << "wrote past (count + 1) / 2 bytes";
      pieces.insert(pieces.end(), out.begin(), out.begin() + static_cast<long>(written));
      at += n;
    }
    EXPECT_EQ(pieces, whole) << total;
    EXPECT_EQ(encoder.HasPendingSample(), total % 2 == 1);
  }
}

TEST(StreamCodec, PiecewiseDecodingEqualsTheWholeDecode) {
  Bytes stream(30001);
  std::mt19937 random(4);
  for (uint8_t& byte : stream) byte = static_cast<uint8_t>(random());
  // One stream byte holds two 4-bit codes, and each decodes to a 16-bit sample, hence four bytes
  // of PCM.
  Bytes whole(stream.size() * 4);
  ADPCMState state{0, 0};
  ADPCMDecode(&state, stream.data(), static_cast<int32_t>(stream.size() * 2), whole.data());

  codec::StreamDecoder decoder;
  std::vector<int16_t> pieces;
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min<size_t>(stream.size() - at, random() % 3000);
    std::vector<int16_t> out(2 * n);
    decoder.Decode(stream.data() + at, n, out.data());
    pieces.insert(pieces.end(), out.begin(), out.end());
    at += n;
  }
  EXPECT_EQ(pieces, test::SamplesAt(whole, 0));
  // Without the reset, the predictor and step left by the random stream would carry into the next
  // samples.
  decoder.Reset();
  int16_t two[2];
  const uint8_t sevens = 0x77;
  // Both codes are 7, so nibble order doesn't matter. Step 7 adds 7 + 3 + 1 + 0 = 11; the step
  // then grows to 16, adding 16 + 8 + 4 + 2 = 30, which gives 41.
  decoder.Decode(&sevens, 1, two);
  EXPECT_EQ(two[0], 11);
  EXPECT_EQ(two[1], 41);
}

}  // namespace
}  // namespace adpcm68
