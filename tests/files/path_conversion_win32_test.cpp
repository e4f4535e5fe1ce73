// SPDX-License-Identifier: MIT
// The Windows path conversion: the ANSI code page's form decides, with the
// 200-byte rule, and characters the code page cannot hold refused rather
// than replaced; what the files layer gets is the UTF-8 form, which it opens
// through the wide functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "files/paths/paths.h"

namespace adpcm68 {
namespace {

TEST(WindowsPathConversion, UsesTheANSICodePageWithin199Bytes) {
  char buffer[PathBufferSize];
  EXPECT_TRUE(PathToMultiByte(L"C:\\temp\\a.wav", buffer));
  EXPECT_STREQ(buffer, "C:\\temp\\a.wav");
  EXPECT_TRUE(PathToMultiByte(std::wstring(199, L'a').c_str(), buffer));
  EXPECT_EQ(std::string(buffer), std::string(199, 'a'));
  EXPECT_FALSE(PathToMultiByte(std::wstring(200, L'a').c_str(), buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(PathToMultiByte(nullptr, buffer));
}

// The rule counts the code page's bytes; the buffer takes the longer UTF-8
// form whole.
TEST(WindowsPathConversion, GivesTheUTF8FormOfAPathTheCodePageHolds) {
  BOOL usedDefault = FALSE;
  char ansi[8];
  if (GetACP() == CP_UTF8 ||
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"\u00e9", 1, ansi, sizeof ansi, nullptr,
                          &usedDefault) != 1 ||
      usedDefault)
    GTEST_SKIP() << "the ANSI code page holds no one-byte e acute here";
  char buffer[PathBufferSize];
  EXPECT_TRUE(PathToMultiByte(L"C:\\temp\\caf\u00e9.wav", buffer));
  EXPECT_STREQ(buffer, "C:\\temp\\caf\xc3\xa9.wav");
  std::string twoBytesEach;
  for (int i = 0; i < 199; ++i) twoBytesEach += "\xc3\xa9";
  EXPECT_TRUE(PathToMultiByte(std::wstring(199, L'\u00e9').c_str(), buffer));
  EXPECT_EQ(std::string(buffer), twoBytesEach);
  EXPECT_FALSE(PathToMultiByte(std::wstring(200, L'\u00e9').c_str(), buffer));
}

TEST(WindowsPathConversion, RefusesACharacterTheCodePageCannotHold) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 here";
  char buffer[PathBufferSize];
  EXPECT_FALSE(PathToMultiByte(L"C:\\temp\\\u97f3.wav", buffer));
  EXPECT_STREQ(buffer, "");
  // A lone surrogate is never a character.
  const wchar_t unpaired[] = {L'a', 0xD800, 0};
  EXPECT_FALSE(PathToMultiByte(unpaired, buffer));
}

}  // namespace
}  // namespace adpcm68
