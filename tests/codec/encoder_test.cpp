// SPDX-License-Identifier: MIT
// The encoder: the worked examples, agreement with a plain encoder on every
// step and difference, and state carried across split calls.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/codec.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::SampleBytes;

struct EncodeCase {
  const char* name;
  std::vector<int16_t> samples;
  Bytes stream;
  int32_t predictor;
  // The plain step index after the last sample, not multiplied by 16 as in the decoder's state.
  int32_t index;
};

// GoogleTest picks this up by argument type, so messages show the case's name.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncoderExamples : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncoderExamples, FromZeroStateGivesTheWorkedBytesAndState) {
  const EncodeCase& c = GetParam();
  const Bytes input = SampleBytes(c.samples);
  // One guard byte past the (count + 1) / 2 the encoder may write.
  Bytes out(StreamBytesFor(static_cast<uint32_t>(c.samples.size())) + 1, 0xAB);
  ADPCMState state{0, 0};
  ADPCMEncode(&state, input.data(), static_cast<int32_t>(c.samples.size()), out.data());
  EXPECT_EQ(out.back(), 0xAB) << "wrote past (count + 1) / 2 bytes";
  // The guard byte has been checked and must go before the comparison, since the expected stream
  // does not include it.
  out.pop_back();
  EXPECT_EQ(out, c.stream);
  EXPECT_EQ(state.predictor, c.predictor);
  EXPECT_EQ(state.index, c.index);
}

// In OneSample1000 the step is 7 and the difference exceeds all three thresholds, so the code is
// 7, the predictor 11 and the index 8. In MinusOne the difference 1 reaches just the quarter step,
// 1; with the sign bit the code is 9, and the index stays at 0 because it cannot fall below it.
INSTANTIATE_TEST_SUITE_P(
    Worked, EncoderExamples,
    ::testing::Values(
        EncodeCase{"OneSample1000", {1000}, {0x70}, 11, 8},
        EncodeCase{"MixedSigns", {1000, -1000, 0, 32767}, {0x7F, 0x27}, 58, 23},
        EncodeCase{"Silence", {0, 0, 0, 0}, {0x00, 0x00}, 0, 0},
        EncodeCase{"MinusOne", {-1}, {0x90}, -1, 0},
        EncodeCase{
            "MaxRun", {32767, 32767, 32767, 32767, 32767, 32767}, {0x77, 0x77, 0x77}, 1164, 48},
        EncodeCase{"MinRun",
                   {-32768, -32768, -32768, -32768, -32768, -32768},
                   {0xFF, 0xFF, 0xFF},
                   -1164,
                   48},
        EncodeCase{
            "Ramp", {100, 200, 300, 400, 500, 600, 700, 800}, {0x77, 0x77, 0x61, 0x11}, 776, 35},
        EncodeCase{"OddCountPadsLowNibble", {100, 200, 300}, {0x77, 0x70}, 104, 24},
        EncodeCase{"Empty", {}, {}, 0, 0}),
    [](const auto& info) { return info.param.name; });

// The encoder as the format defines it: three compares and subtractions a
// sample, the reference the table encoder must match.
uint32_t PlainEncode(int32_t sample, ADPCMState& state) {
  const int32_t step = StepSize(state.index);
  int32_t diff = sample - state.predictor;
  const bool sign = diff < 0;
  if (sign) diff = -diff;
  // Starts at an eighth of the step, as in decoding, so the predictor follows what a decoder will
  // rebuild rather than the input sample.
  int32_t delta = step >> 3;
  uint32_t code = 0;
  // Each bit that is set takes its share off the difference before the next compare. With step 16
  // and difference 30, 16 leaves 14, 8 leaves 6 and 4 still fits: the code is 7 and delta is 2 +
  // 16 + 8 + 4 = 30.
  if (diff >= step) code |= 4, diff -= step, delta += step;
  const int32_t half = step >> 1;
  if (diff >= half) code |= 2, diff -= half, delta += half;
  const int32_t quarter = half >> 1;
  // The remainder is not reduced here, since no compare follows.
  if (diff >= quarter) code |= 1, delta += quarter;
  state.predictor =
      std::clamp(sign ? state.predictor - delta : state.predictor + delta, -32768, 32767);
  if (sign) code |= 8;
  // The sign bit is already in the code, so IndexChange gets the full four bits that a decoder
  // would see.
  state.index = std::clamp(state.index + IndexChange(code), 0, MaxStepIndex);
  return code;
}

// Runs ADPCMEncode on one sample, with PlainEncode's signature so that the two can be compared
// directly. The sample must fit in 16 bits; it is passed low byte first, and its code comes back
// in the high nibble.
uint32_t TableEncode(int32_t sample, ADPCMState& state) {
  const auto bits = static_cast<uint16_t>(sample);
  const uint8_t input[2] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)};
  uint8_t out = 0;
  ADPCMEncode(&state, input, 1, &out);
  return out >> 4;
}

TEST(Encoder, EqualsThePlainEncoderForEveryStepAndDifference) {
  for (int32_t index = 0; index <= MaxStepIndex; ++index) {
    for (int32_t diff = -65535; diff <= 65535; ++diff) {
      // Starting at the limit opposite the direction of the difference keeps the sample in range:
      // -32768 + 65535 is 32767, and 32767 - 65535 is -32768. From 0, the larger differences would
      // need samples that do not exist.
      const int32_t predictor = diff >= 0 ? -32768 : 32767;
      ADPCMState plain{predictor, index}, table{predictor, index};
      const uint32_t expected = PlainEncode(predictor + diff, plain);
      ASSERT_EQ(TableEncode(predictor + diff, table), expected) << index << " " << diff;
      // Equal codes do not prove equal states, so the predictor and the index are compared as
      // well; an error there would show up only in later samples.
      ASSERT_EQ(table.predictor, plain.predictor) << index << " " << diff;
      ASSERT_EQ(table.index, plain.index) << index << " " << diff;
    }
  }
}

TEST(Encoder, EqualsThePlainEncoderOnLongRandomAndExtremeInput) {
  std::vector<int16_t> samples = test::RandomSamples(1 << 20, 21);
  // Every seventh sample becomes a limit, in turn: sample 0 is -32768, sample 7 is 32767. The
  // jumps between them and the random samples force large differences along the run.
  for (size_t i = 0; i < samples.size(); i += 7) samples[i] = (i / 7) % 2 ? 32767 : -32768;
  const Bytes input = SampleBytes(samples);
  // Half the sample count is enough because 2^20 is even, so no nibble is left over.
  Bytes table(samples.size() / 2);
  ADPCMState tableState{0, 0};
  ADPCMEncode(&tableState, input.data(), static_cast<int32_t>(samples.size()), table.data());
  ADPCMState plain{0, 0};
  for (size_t k = 0; k < samples.size(); ++k) {
    const uint32_t code = PlainEncode(samples[k], plain);
    const uint32_t got = k % 2 ? table[k / 2] & 0x0F : table[k / 2] >> 4;
    // Stops at the first mismatch, because the states have parted by then and later codes would
    // differ as a result.
    ASSERT_EQ(got, code) << k;
  }
  EXPECT_EQ(tableState.predictor, plain.predictor);
  EXPECT_EQ(tableState.index, plain.index);
}

// A zero or negative count must return before touching the input, which is null here, or the
// output. The state starts away from zero so that a reset would be noticed.
TEST(Encoder, ZeroCountLeavesAnyStateAsItWas) {
  ADPCMState state{-1234, 57};
  uint8_t out = 0xAB;
  ADPCMEncode(&state, nullptr, 0, &out);
  ADPCMEncode(&state, nullptr, -5, &out);
  EXPECT_EQ(state.predictor, -1234);
  EXPECT_EQ(state.index, 57);
  EXPECT_EQ(out, 0xAB);
}

TEST(Encoder, ReadsSamplesAtAnOddByteOffset) {
  const Bytes samples = SampleBytes({100, 200, 300, 400, 500, 600, 700, 800});
  // The extra leading byte puts each sample at an odd offset, so the encoder may not rely on
  // 16-bit alignment of its input. The expected bytes are those of the Ramp example.
  Bytes shifted(1, 0xEE);
  shifted.insert(shifted.end(), samples.begin(), samples.end());
  Bytes out(4);
  ADPCMState state{0, 0};
  ADPCMEncode(&state, shifted.data() + 1, 8, out.data());
  EXPECT_EQ(out, (Bytes{0x77, 0x77, 0x61, 0x11}));
}

TEST(Encoder, SplitCallsCarryTheStateAcrossEvenBoundaries) {
  const auto samples = test::RandomSamples(1000, 7);
  const Bytes input = SampleBytes(samples);
  Bytes whole(500), split(500);
  ADPCMState one{0, 0};
  ADPCMEncode(&one, input.data(), 1000, whole.data());
  ADPCMState two{0, 0};
  ADPCMEncode(&two, input.data(), 382, split.data());
  // The first 382 samples take 764 input bytes and fill 191 stream bytes, so the second call
  // starts on a fresh byte. An odd first count would leave a padded low nibble in the middle of
  // the stream.
  ADPCMEncode(&two, input.data() + 764, 618, split.data() + 191);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(one.predictor, two.predictor);
  EXPECT_EQ(one.index, two.index);
}

}  // namespace
}  // namespace adpcm68
