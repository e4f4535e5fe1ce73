// The Windows path conversion: the ANSI code page, with the 200-byte rule,
// and characters the code page cannot hold refused rather than replaced.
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
