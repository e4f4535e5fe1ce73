// SPDX-License-Identifier: MIT
// The strict UTF-8 <-> UTF-16 conversion every path goes through.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "files/paths/paths.h"

namespace adpcm68::unicode {
namespace {

// Tables of byte strings and UTF-16 strings are run through the two converters, and a refused text
// has to come back as false with an empty result. A case's optional holds the expected output, and
// no value means refusal, so one test body serves both outcomes. After the tables, a sweep over
// the code points goes there and back, the emit callbacks are made to stop early, and the wide
// path type is checked for length, terminator and emptiness after a refusal. The tests share no
// state, so their order is free.
struct DecodeCase {
  const char* name;
  std::string utf8;
  std::optional<std::u16string> utf16;  // none: refused
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the struct's bytes. It has to stay in the namespace of DecodeCase.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodingUTF8 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodingUTF8, GivesTheUTF16FormOrRefusesTheWholeText) {
  const DecodeCase& c = GetParam();
  // The old content proves that a refusal clears the output: for a refused case the expected text
  // is empty, so a leftover "stale" fails.
  std::u16string out = u"stale";
  EXPECT_EQ(UTF8ToUTF16(c.utf8, out), c.utf16.has_value());
  EXPECT_EQ(out, c.utf16.value_or(u""));
  // Refused in the middle of a name too, not only on its own.
  EXPECT_EQ(UTF8ToUTF16("dir" + c.utf8 + ".wav", out), c.utf16.has_value());
  // With nothing to compare for a refused case, the optional must not be dereferenced here.
  if (c.utf16) {
    EXPECT_EQ(out, u"dir" + *c.utf16 + u".wav");
  }
}

// An optional without a value, which differs from the "Empty" case: there the optional holds an
// empty string and the conversion has to succeed.
const std::optional<std::u16string> Refused;

// The names become part of the test names, so they must be unique and made of letters and digits.
// The "Nul" text is built with its length, 8 + 1 + 4 = 13, because a plain literal would end at
// the NUL and leave a valid "keep.wav".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodingUTF8,
    ::testing::Values(
        // Well-formed, 1 to 4 bytes, at the edges of each length.
        DecodeCase{"Empty", "", u""}, DecodeCase{"Ascii", "a/b.wav", u"a/b.wav"},
        DecodeCase{"Last1Byte", "\x7f", u"\u007f"}, DecodeCase{"First2Byte", "\xc2\x80", u"\u0080"},
        DecodeCase{"TwoByte", "\xc3\xa9", u"\u00e9"},
        DecodeCase{"Last2Byte", "\xdf\xbf", u"\u07ff"},
        DecodeCase{"First3Byte", "\xe0\xa0\x80", u"\u0800"},
        DecodeCase{"ThreeByte", "\xe9\x9f\xb3", u"\u97f3"},
        DecodeCase{"BelowSurrogates", "\xed\x9f\xbf", u"\ud7ff"},
        DecodeCase{"AboveSurrogates", "\xee\x80\x80", u"\ue000"},
        DecodeCase{"Last3Byte", "\xef\xbf\xbf", u"\uffff"},
        DecodeCase{"First4Byte", "\xf0\x90\x80\x80", u"\U00010000"},
        DecodeCase{"FourByte", "\xf0\x9f\x8e\xb5", u"\U0001F3B5"},
        DecodeCase{"LastCodePoint", "\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
        // Overlong forms: '/' and NUL in two bytes, '/' in three and four.
        DecodeCase{"OverlongSlash", "\xc0\xaf", Refused},
        DecodeCase{"OverlongNul", "\xc0\x80", Refused},
        DecodeCase{"OverlongC1", "\xc1\xbf", Refused},
        DecodeCase{"OverlongSlash3", "\xe0\x80\xaf", Refused},
        DecodeCase{"Overlong3Highest", "\xe0\x9f\xbf", Refused},
        DecodeCase{"OverlongSlash4", "\xf0\x80\x80\xaf", Refused},
        DecodeCase{"Overlong4Highest", "\xf0\x8f\xbf\xbf", Refused},
        // Encoded surrogates and values past U+10FFFF.
        DecodeCase{"EncodedHighSurrogate", "\xed\xa0\x80", Refused},
        DecodeCase{"EncodedLowSurrogate", "\xed\xbf\xbf", Refused},
        DecodeCase{"EncodedPair", "\xed\xa0\xbd\xed\xbe\xb5", Refused},
        DecodeCase{"PastLastCodePoint", "\xf4\x90\x80\x80", Refused},
        DecodeCase{"LeadF5", "\xf5\x80\x80\x80", Refused},
        DecodeCase{"LeadF8", "\xf8\x88\x80\x80\x80", Refused},
        DecodeCase{"LeadFF", "\xff", Refused},
        // Truncated sequences and stray continuation bytes.
        DecodeCase{"Truncated2", "\xc3", Refused}, DecodeCase{"Truncated3", "\xe9\x9f", Refused},
        DecodeCase{"Truncated4", "\xf0\x9f\x8e", Refused},
        DecodeCase{"LeadThenAscii", "\xc3z", Refused},
        DecodeCase{"LoneContinuation", "\x80", Refused},
        DecodeCase{"ContinuationAfterWhole", "\xc3\xa9\xa9", Refused},
        // A NUL would end the name early.
        DecodeCase{"Nul", std::string("keep.wav\0.tmp", 13), Refused}),
    [](const auto& info) { return info.param.name; });

struct EncodeCase {
  const char* name;
  std::u16string utf16;
  std::optional<std::string> utf8;  // none: refused
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodingUTF8 : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodingUTF8, GivesTheUTF8FormOrRefusesTheWholeText) {
  const EncodeCase& c = GetParam();
  // As in the decoding test, a refusal has to wipe what was there before.
  std::string out = "stale";
  EXPECT_EQ(UTF16ToUTF8(c.utf16, out), c.utf8.has_value());
  EXPECT_EQ(out, c.utf8.value_or(""));
}

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingUTF8,
    ::testing::Values(EncodeCase{"Ascii", u"a/b.wav", "a/b.wav"},
                      EncodeCase{"TwoByte", u"\u00e9", "\xc3\xa9"},
                      EncodeCase{"ThreeByte", u"\u97f3", "\xe9\x9f\xb3"},
                      EncodeCase{"Pair", u"\U0001F3B5", "\xf0\x9f\x8e\xb5"},
                      EncodeCase{"LastCodePoint", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
                      EncodeCase{"HighAtEnd", Units({u'a', 0xD83C}), std::nullopt},
                      EncodeCase{"HighThenLetter", Units({0xD83C, u'a'}), std::nullopt},
                      EncodeCase{"HighThenHigh", Units({0xD83C, 0xD83C, 0xDFB5}), std::nullopt},
                      EncodeCase{"LoneLow", Units({0xDFB5}), std::nullopt},
                      EncodeCase{"LowThenHigh", Units({0xDFB5, 0xD83C}), std::nullopt},
                      EncodeCase{"Nul", Units({u'a', 0, u'b'}), std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(UnicodeConversion, EveryCodePointGoesThereAndBackAndNoSurrogate) {
  // Starts at 1 because U+0000 is refused by design, and includes MaxCodePoint itself.
  for (uint32_t code = 1; code <= MaxCodePoint; ++code) {
    std::u16string utf16;
    if (code < 0x10000) {
      utf16.push_back(static_cast<char16_t>(code));
    } else {
      // The offset above 0x10000 is split into its high and low ten bits. U+1F3B5 gives 0xF3B5, so
      // the units are 0xD800 + 0x3C = 0xD83C and 0xDC00 + 0x3B5 = 0xDFB5.
      utf16.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
    std::string utf8;
    const bool encoded = UTF16ToUTF8(utf16, utf8);
    // A surrogate code was pushed above as one lone unit, so the encoder must refuse exactly those
    // values. They have no UTF-8 form to read back, hence the skip below.
    ASSERT_EQ(encoded, !IsSurrogate(code)) << std::hex << code;
    if (!encoded) continue;
    ASSERT_EQ(utf8.size(), code < 0x80 ? 1u : code < 0x800 ? 2u : code < 0x10000 ? 3u : 4u);
    std::u16string back;
    ASSERT_TRUE(UTF8ToUTF16(utf8, back)) << std::hex << code;
    ASSERT_EQ(back, utf16) << std::hex << code;
  }
}

TEST(UnicodeConversion, AnEmitThatRefusesStopsTheConversion) {
  size_t taken = 0;
  // Accepts two calls and refuses the third; the count has to be reset before each conversion.
  const auto takeTwo = [&](auto) { return ++taken <= 2; };
  // U+97F3 takes three UTF-8 bytes, so the refusal comes at the last byte of a single character.
  EXPECT_FALSE(EncodeUTF8(u"\u97f3", 1, takeTwo));
  taken = 0;
  EXPECT_FALSE(DecodeUTF8("abc", takeTwo));
  taken = 0;
  // Two units fit the allowance, which shows that the failures above come from the callback and
  // not from the text.
  EXPECT_TRUE(DecodeUTF8("ab", takeTwo));
}

// The paths layer's own wide path: any length (the recorder's name has no
// 199-byte limit), NUL-terminated, and nothing left of an earlier name when
// a later one is refused.
TEST(WidePathFromUTF8, HoldsTheWholeNameOrNothing) {
  WidePath wide;
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(wide.c_str()[0], 0);
  // 300 letters, one character outside the 16-bit range and ".wav" make 308 bytes of UTF-8 but 300
  // + 2 + 4 = 306 units.
  const std::string name = std::string(300, 'a') + "\xf0\x9f\x8e\xb5.wav";
  ASSERT_TRUE(UTF8ToWidePath(name.c_str(), wide));
  ASSERT_EQ(wide.size(), 306u);
  EXPECT_EQ(wide.c_str()[299], u'a');
  EXPECT_EQ(wide.c_str()[300], 0xD83C);
  EXPECT_EQ(wide.c_str()[301], 0xDFB5);
  EXPECT_EQ(wide.c_str()[305], u'v');
  EXPECT_EQ(wide.c_str()[306], 0);
  // Built from the bare pointer, so the length has to be found again from the terminator.
  const WidePath copy(wide.c_str());
  EXPECT_EQ(std::u16string(copy.c_str(), copy.c_str() + copy.size()),
            std::u16string(wide.c_str(), wide.c_str() + wide.size()));
  // The valid "dir/" in front must not survive either, nor may the 306 units from before.
  EXPECT_FALSE(UTF8ToWidePath("dir/\xc0\xaf.wav", wide));
  EXPECT_TRUE(wide.empty());
  EXPECT_EQ(wide.c_str()[0], 0);
}

}  // namespace
}  // namespace adpcm68::unicode
