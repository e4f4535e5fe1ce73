// SPDX-License-Identifier: MIT
// The POSIX path conversion: a host's UTF-16 path to the UTF-8 bytes the
// system opens, or nothing where the UTF-16 is not valid.
#include <gtest/gtest.h>

#include <string>

#include "files/paths/paths.h"

namespace adpcm68 {
namespace {

// Feeds UTF-16 paths to PathToMultiByte and checks both its answer and what it leaves in the
// buffer. Each case gives the input, whether it converts and the expected bytes; one parameterized
// test runs them all, and a separate test covers the null path.
struct PathCase {
  const char* name;
  std::u16string wide;
  bool converts;
  std::string bytes;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PathConversion : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathConversion, GivesUTF8OrNothing) {
  const PathCase& c = GetParam();
  char buffer[PathBufferSize];
  // The junk fill shows a missing terminator: even a failed conversion must end the buffer at its
  // first byte to read as empty.
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  EXPECT_EQ(PathToMultiByte(c.wide.c_str(), buffer), c.converts);
  EXPECT_EQ(std::string(buffer), c.converts ? c.bytes : "");
}

std::u16string Repeat(char16_t unit, size_t count) { return std::u16string(count, unit); }

// The limit is 199 bytes of UTF-8, not UTF-16 units: 195 letters and a 4-byte character fit
// exactly, while 196 and the same character make 200 and fail whole instead of being cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathConversion,
    ::testing::Values(
        PathCase{"Ascii", u"/tmp/a.wav", true, "/tmp/a.wav"}, PathCase{"Empty", u"", true, ""},
        PathCase{"TwoByte", u"\u00e9", true, "\xc3\xa9"},
        PathCase{"ThreeByte", u"\u97f3", true, "\xe9\x9f\xb3"},
        PathCase{"SurrogatePair", u"\U0001F3B5", true, "\xf0\x9f\x8e\xb5"},
        PathCase{"UnpairedHighAtEnd", std::u16string(u"a") + char16_t(0xD83C), false, ""},
        PathCase{"HighThenLetter", std::u16string(1, char16_t(0xD83C)) + u"a", false, ""},
        PathCase{"LoneLow", std::u16string(1, char16_t(0xDF75)), false, ""},
        PathCase{"Exactly199Bytes", Repeat(u'a', 199), true, std::string(199, 'a')},
        PathCase{"200BytesIsTooLong", Repeat(u'a', 200), false, ""},
        PathCase{"MultiByteCharacterCrossingTheLimit", Repeat(u'a', 196) + u"\U0001F3B5", false,
                 ""},
        PathCase{"MultiByteCharacterEndingAtTheLimit", Repeat(u'a', 195) + u"\U0001F3B5", true,
                 std::string(195, 'a') + "\xf0\x9f\x8e\xb5"}),
    [](const auto& info) { return info.param.name; });

TEST(PathConversion, NullPathConvertsToNothing) {
  // Starting from "stale" proves that the buffer is cleared, not just left alone.
  char buffer[PathBufferSize] = "stale";
  EXPECT_FALSE(PathToMultiByte(nullptr, buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(OpenWidePath(nullptr, "rb"), nullptr);
}

}  // namespace
}  // namespace adpcm68
