// The decoder: its tables, the worked examples, saturation, and the table
// form against the direct one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codec/codec.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// Decoding straight from the step table with a plain index, as the
// reference the table decoder must match.
struct DirectDecoder {
  int32_t predictor = 0;
  // A plain step index from 0 to MaxStepIndex, where the state ADPCMDecode uses holds the same
  // index times 16.
  int32_t index = 0;

  // Adds an eighth of the step plus the step, its half and its quarter as bits 4, 2 and 1 ask; bit
  // 8 gives the sign. From zero the step is 7, so code 7 gives 0 + 7 + 3 + 1 = 11 and moves the
  // index to 8.
  int16_t Next(uint32_t code) {
    const int32_t step = StepSize(index);
    int32_t delta = step >> 3;
    if (code & 4) delta += step;
    if (code & 2) delta += step >> 1;
    if (code & 1) delta += step >> 2;
    predictor += (code & 8) ? -delta : delta;
    predictor = std::clamp(predictor, -32768, 32767);
    // Changed after the step has been used, so a code affects the step of the next sample, not its
    // own.
    index = std::clamp(index + IndexChange(code), 0, MaxStepIndex);
    return static_cast<int16_t>(predictor);
  }
};

// Decodes from the caller's state and leaves the end state there, or starts from zero when none is
// given. The stream must hold at least (count + 1) / 2 bytes.
std::vector<int16_t> Decode(const Bytes& stream, int32_t count, ADPCMState* state = nullptr) {
  ADPCMState local{0, 0};
  if (!state) state = &local;
  // Exact-size buffers let ASan catch a read past (count + 1) / 2 bytes.
  Bytes in(stream.begin(), stream.begin() + (count + 1) / 2);
  Bytes out(static_cast<size_t>(count) * 2);
  ADPCMDecode(state, in.data(), count, out.data());
  return test::SamplesAt(out, 0);
}

// The state after decoding the single code `code` from `from`.
ADPCMState DecodeOne(ADPCMState from, uint32_t code) {
  // The first sample of a byte is in its high nibble, so a lone code is shifted up by four.
  const uint8_t byte = static_cast<uint8_t>(code << 4);
  uint8_t out[2];
  ADPCMDecode(&from, &byte, 1, out);
  return from;
}

// The decoder's tables hold the worked rows: the predictor change of every
// code at step indices 0 and 88, each from a predictor that it cannot push
// past a limit, and the x16 index change of every code from mid-table.
TEST(DecoderTables, HoldTheWorkedRows) {
  std::vector<int32_t> row0, row88, indexSteps;
  for (uint32_t code = 0; code < 16; ++code) {
    row0.push_back(DecodeOne({0, 0}, code).predictor);
    // The largest change at index 88 is 61436, more than a predictor starting at 0 could take.
    // Starting at the opposite limit leaves 65535 of room: -32768 + 61436 = 28668, so no clamp
    // hides part of the change.
    const int32_t from = code & 8 ? 32767 : -32768;
    row88.push_back(DecodeOne({from, 88 * 16}, code).predictor - from);
    // Index 44 is far enough from both ends that neither -16 nor +128 is clamped.
    indexSteps.push_back(DecodeOne({0, 44 * 16}, code).index - 44 * 16);
  }
  EXPECT_EQ(row0,
            (std::vector<int32_t>{0, 1, 3, 4, 7, 8, 10, 11, 0, -1, -3, -4, -7, -8, -10, -11}));
  EXPECT_EQ(row88,
            (std::vector<int32_t>{4095, 12286, 20478, 28669, 36862, 45053, 53245, 61436, -4095,
                                  -12286, -20478, -28669, -36862, -45053, -53245, -61436}));
  EXPECT_EQ(indexSteps, (std::vector<int32_t>{-16, -16, -16, -16, 32, 64, 96, 128, -16, -16, -16,
                                              -16, 32, 64, 96, 128}));
}

struct DecodeCase {
  const char* name;
  Bytes stream;
  int32_t count;
  std::vector<int16_t> samples;
  int32_t predictor;
  // The end index in the decoder's units: 256 stands for step index 16.
  int32_t index16;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw fields.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecoderExamples : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderExamples, FromZeroStateGiveTheWorkedSamples) {
  const DecodeCase& c = GetParam();
  ADPCMState state{0, 0};
  // Decode updates the state through the pointer, so it has to run before the two checks below.
  EXPECT_EQ(Decode(c.stream, c.count, &state), c.samples);
  EXPECT_EQ(state.predictor, c.predictor);
  EXPECT_EQ(state.index, c.index16);
}

// In SevenThenMinus, code 7 gives 11 and index 8, whose step is 16; code F then subtracts 2 + 16 +
// 8 + 4 = 30, giving -19 and index 16, or 256. The odd count case ends in 0x7F, and its F must
// change neither the samples nor the state.
INSTANTIATE_TEST_SUITE_P(
    Worked, DecoderExamples,
    ::testing::Values(
        DecodeCase{"Zero", {0x00}, 2, {0, 0}, 0, 0},
        DecodeCase{"NegativeZero", {0x88}, 2, {0, 0}, 0, 0},
        DecodeCase{"Sevens", {0x77}, 2, {11, 41}, 41, 256},
        DecodeCase{"SevenThenMinus", {0x7F}, 2, {11, -19}, -19, 256},
        DecodeCase{"Ramp",
                   {0x77, 0x77, 0x61, 0x11},
                   8,
                   {11, 41, 104, 240, 494, 597, 691, 776},
                   776,
                   35 * 16},
        DecodeCase{"OddCountUsesTheHighNibbleOnly", {0x77, 0x7F}, 3, {11, 41, 104}, 104, 24 * 16},
        DecodeCase{"NoSamples", {}, 0, {}, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Decoder, SaturatesAtTheEleventhSampleBothWays) {
  // Both nibbles of each byte are the largest code of one sign, so the predictor moves one way at
  // the fastest rate.
  for (const auto& [byte, limit] : {std::pair<uint8_t, int16_t>{0x77, 32767}, {0xFF, -32768}}) {
    ADPCMState state{0, 0};
    const auto samples = Decode(Bytes(20, byte), 40, &state);
    for (int k = 0; k < 10; ++k) EXPECT_NE(samples[k], limit) << k;
    for (int k = 10; k < 40; ++k) EXPECT_EQ(samples[k], limit) << k;
    // The index gains 8 a sample and reaches 88 after eleven; 88 * 16 is 1408, where it then
    // stays.
    EXPECT_EQ(state.index, 1408);
  }
}

TEST(Decoder, TableFormEqualsDirectFormForEveryIndexAndCode) {
  // The limits and the values near them make the predictor clamp act in both directions, while the
  // middle values check unclamped sums.
  for (int32_t predictor : {-32768, -30000, -1, 0, 1, 12345, 32767}) {
    for (int index = 0; index <= MaxStepIndex; ++index) {
      for (uint32_t code = 0; code < 16; ++code) {
        DirectDecoder direct{predictor, index};
        const int16_t expected = direct.Next(code);
        ADPCMState state{predictor, index * 16};
        const uint8_t byte = static_cast<uint8_t>(code << 4);
        uint8_t out[2];
        ADPCMDecode(&state, &byte, 1, out);
        // Samples come out low byte first; the cast restores the sign of the joined 16 bits.
        ASSERT_EQ(static_cast<int16_t>(out[0] | out[1] << 8), expected)
            << predictor << " " << index << " " << code;
        ASSERT_EQ(state.index, direct.index * 16);
      }
    }
  }
}

TEST(Decoder, TableFormEqualsDirectFormOnALongRandomStream) {
  Bytes stream(1 << 20);
  // A fixed seed gives the same stream on each run, so a reported sample number can be reproduced.
  std::mt19937 generator(99);
  for (uint8_t& byte : stream) byte = static_cast<uint8_t>(generator());
  const int32_t count = static_cast<int32_t>(stream.size() * 2);
  const auto samples = Decode(stream, count);
  DirectDecoder direct;
  for (int32_t k = 0; k < count; ++k) {
    // Even samples take the high nibble and odd ones the low nibble, the order in which the
    // decoder reads them.
    const uint32_t code = k % 2 ? stream[k / 2] & 0x0F : stream[k / 2] >> 4;
    ASSERT_EQ(samples[k], direct.Next(code)) << k;
  }
}

TEST(Decoder, UndoesTheEncoderWithinTheQuantisation) {
  const auto input = test::RandomSamples(4001, 5);
  const Bytes pcm = test::SampleBytes(input);
  Bytes stream(StreamBytesFor(4001));
  ADPCMState encoder{0, 0};
  ADPCMEncode(&encoder, pcm.data(), 4001, stream.data());
  ADPCMState decoder{0, 0};
  // The count is odd, so the last byte's low nibble is padding. Passing 4001 rather than twice the
  // byte count keeps that nibble from moving the decoder's index.
  Decode(stream, 4001, &decoder);
  // The encoder tracks the decoder's reconstruction exactly.
  EXPECT_EQ(decoder.predictor, encoder.predictor);
  // The encoder's state holds the plain index, so it is scaled by 16 before the two can be
  // compared.
  EXPECT_EQ(decoder.index, encoder.index * 16);
}

}  // namespace
}  // namespace adpcm68
