/*
 * Checks ADPCMEncode against fixed bytes and end states, then at its limits. The worked examples
 * share one parameterised test that starts from predictor 0 and index 0. The separate tests cover
 * counts of zero or less, input at an odd offset, and one stream coded in two calls through the
 * same ADPCMState.
 */
#include <gtest/gtest.h>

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
  int32_t index;
};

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
  // Only the guard goes, so the comparison also pins StreamBytesFor: 2 bytes for three samples, 0
  // for none.
  out.pop_back();
  EXPECT_EQ(out, c.stream);
  EXPECT_EQ(state.predictor, c.predictor);
  EXPECT_EQ(state.index, c.index);
}

// The earlier sample sits in the high nibble. MinusOne gives nibble 9, sign bit 8 plus magnitude
// 1, which moves the predictor to -1 while the index stays at 0.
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

TEST(Encoder, ZeroCountLeavesAnyStateAsItWas) {
  ADPCMState state{-1234, 57};
  uint8_t out = 0xAB;
  // The input is null, so a count of zero or less must return before a sample is read.
  ADPCMEncode(&state, nullptr, 0, &out);
  ADPCMEncode(&state, nullptr, -5, &out);
  EXPECT_EQ(state.predictor, -1234);
  EXPECT_EQ(state.index, 57);
  EXPECT_EQ(out, 0xAB);
}

TEST(Encoder, ReadsSamplesAtAnOddByteOffset) {
  const Bytes samples = SampleBytes({100, 200, 300, 400, 500, 600, 700, 800});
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
  // The first 382 samples are 764 input bytes and 191 stream bytes, so the other 618 start there.
  // An odd split would pad a low nibble in mid-stream.
  ADPCMEncode(&two, input.data() + 764, 618, split.data() + 191);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(one.predictor, two.predictor);
  EXPECT_EQ(one.index, two.index);
}

}  // namespace
}  // namespace adpcm68
