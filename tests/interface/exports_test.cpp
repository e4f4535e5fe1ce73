// SPDX-License-Identifier: MIT
// Loads the built shared library the way a host application does and calls
// its exports by name with UTF-16 paths.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "adpcm68.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

using ConvertFunction = int32_t (*)(const char16_t*, const char16_t*);

using test::ToUTF16;

// Opens the library for each test and closes it afterwards. The exports are reached by name
// through dlsym, so a name that is not exported shows up as a null pointer in the test that needs
// it.
class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW binds the undefined symbols here, so a missing one fails the load and not a later
    // call.
    handle_ = dlopen(ADPCM68_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when there is no handle to close.
    if (handle_) dlclose(handle_);
  }
  // F must match the export's real signature, as the cast checks nothing. A missing name gives
  // null, which the tests assert against before they call.
  template <typename F>
  F Resolve(const char* name) {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

  void* handle_ = nullptr;
  test::TempDir dir_;
};

// The names hold characters of two, three and four UTF-8 bytes; U+1F3B5 also needs a surrogate
// pair in UTF-16.
TEST_F(SharedLibrary, EncodesThroughUTF16PathsIncludingNonASCII) {
  const auto encode = Resolve<ConvertFunction>("WAV2ADPCM68");
  ASSERT_NE(encode, nullptr);
  const std::string source = dir_.File("t\u00ebst \u97f3 \U0001F3B5.wav");
  const std::string target = dir_.File("\u00fcnic\u00f8de.adpcm68");
  test::WriteFile(source, test::SimpleWAV({100, 200, 300, 400, 500, 600, 700, 800}));
  // 999 alone proves nothing, since refused calls return it too; the bytes in the target are the
  // evidence.
  EXPECT_EQ(encode(ToUTF16(source).c_str(), ToUTF16(target).c_str()), 999);
  EXPECT_EQ(test::ReadFile(target), (Bytes{0x77, 0x77, 0x61, 0x11}));
}

// The exports read a header's sizes as written, pipe forms included: a
// RIFF size of 0 or 0xFFFFFFFF wraps or runs on and is taken, so a data
// size of 0 under either writes an empty stream; a data size past the end
// of the file (0xFFFFFFFF) is refused and writes nothing.
TEST_F(SharedLibrary, EncodeTakesSizesAsWrittenPipeHeadersIncluded) {
  const auto encode = Resolve<ConvertFunction>("WAV2ADPCM68");
  ASSERT_NE(encode, nullptr);
  const Bytes finished = test::SimpleWAV({100, 200, 300, 400, 500, 600, 700, 800});
  const Bytes stream{0x77, 0x77, 0x61, 0x11};
  const uint32_t real = static_cast<uint32_t>(finished.size() - 8);
  struct Case {
    const char* name;
    uint32_t riffSize;
    uint32_t dataSize;
    bool written;
    Bytes bytes;
  };
  const Case cases[] = {
      {"data 0 under RIFF 0", 0, 0, true, {}},
      {"data 0 under RIFF 0xFFFFFFFF", UINT32_MAX, 0, true, {}},
      {"data 0 under the true RIFF size", real, 0, true, {}},
      {"the true data size under RIFF 0", 0, 16, true, stream},
      {"the true data size under RIFF 0xFFFFFFFF", UINT32_MAX, 16, true, stream},
      {"data 0xFFFFFFFF under the true RIFF size", real, UINT32_MAX, false, {}},
      {"both 0xFFFFFFFF", UINT32_MAX, UINT32_MAX, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes wav = finished;
    test::SetU32At(wav, 4, c.riffSize);
    test::SetU32At(wav, 40, c.dataSize);
    const std::string source = dir_.File("in.wav");
    const std::string target = dir_.File("out.adpcm68");
    test::WriteFile(source, wav);
    std::remove(target.c_str());
    EXPECT_EQ(encode(ToUTF16(source).c_str(), ToUTF16(target).c_str()), 999);
    EXPECT_EQ(test::Exists(target), c.written);
    if (c.written) {
      EXPECT_EQ(test::ReadFile(target), c.bytes);
    }
  }
}

TEST_F(SharedLibrary, Uses199BytePathsWholeAndRefusesLongerOnes) {
  const auto encode = Resolve<ConvertFunction>("WAV2ADPCM68");
  ASSERT_NE(encode, nullptr);
  const std::string source = dir_.File("in.wav");
  test::WriteFile(source, test::SimpleWAV({1000, -1000, 0, 32767}));
  const std::string prefix = dir_.File("");
  // Keeps the unsigned subtractions below from wrapping and leaves at least 50 bytes for the file
  // name.
  ASSERT_LT(prefix.size(), 150u);
  const std::string longest = prefix + std::string(199 - prefix.size(), 'n');
  const std::string tooLong = prefix + std::string(200 - prefix.size(), 'n');
  ASSERT_EQ(longest.size(), 199u);

  EXPECT_EQ(encode(ToUTF16(source).c_str(), ToUTF16(longest).c_str()), 999);
  EXPECT_EQ(test::ReadFile(longest), (Bytes{0x7F, 0x27}));
  // Cut to 199 bytes, the 200-byte name would be the file just written.
  const std::string other = dir_.File("other.wav");
  // These samples differ from the first file's, so a write that landed on the shortened name would
  // change the bytes checked at the end.
  test::WriteFile(other, test::SimpleWAV({0, 0, 0, 0}));
  EXPECT_EQ(encode(ToUTF16(other).c_str(), ToUTF16(tooLong).c_str()), 999);
  EXPECT_FALSE(test::Exists(tooLong));
  EXPECT_EQ(test::ReadFile(longest), (Bytes{0x7F, 0x27}));
}

TEST_F(SharedLibrary, BadPathsOpenNothingAndStillReturn999) {
  const auto encode = Resolve<ConvertFunction>("WAV2ADPCM68");
  ASSERT_NE(encode, nullptr);
  const std::string source = dir_.File("in.wav");
  test::WriteFile(source, test::SimpleWAV({1, 2, 3, 4}));
  // A high surrogate as the last unit of the path has no low one to pair with.
  std::u16string unpaired = ToUTF16(dir_.File("x"));
  unpaired.push_back(char16_t(0xD800));
  EXPECT_EQ(encode(nullptr, ToUTF16(dir_.File("a")).c_str()), 999);
  EXPECT_EQ(encode(ToUTF16(source).c_str(), nullptr), 999);
  EXPECT_EQ(encode(ToUTF16(source).c_str(), unpaired.c_str()), 999);
  // The target name is usable here and only the source is missing, so b shows whether a target is
  // made before the source is known to open.
  EXPECT_EQ(encode(ToUTF16(dir_.File("missing.wav")).c_str(), ToUTF16(dir_.File("b")).c_str()),
            999);
  EXPECT_FALSE(test::Exists(dir_.File("a")));
  EXPECT_FALSE(test::Exists(dir_.File("b")));
  // Counts the entries in the directory, so a temporary file left behind under some other name
  // would be noticed too; only in.wav may remain.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SharedLibrary, RoundTripsThroughBothExports) {
  const auto encode = Resolve<ConvertFunction>("WAV2ADPCM68");
  const auto decode = Resolve<ConvertFunction>("ADPCM682WAV");
  ASSERT_NE(encode, nullptr);
  ASSERT_NE(decode, nullptr);
  // An odd count: the last sample has no partner to share a byte with and is dropped. 5001 samples
  // give 2500 stream bytes, which decode to 5000 samples or 10000 data bytes.
  const auto samples = test::RandomSamples(5001, 11);
  test::WriteFile(dir_.File("in.wav"), test::SimpleWAV(samples, {1, 1, 8000, 16}));
  const std::u16string stream = ToUTF16(dir_.File("\u00e9.adpcm68"));
  const std::u16string out = ToUTF16(dir_.File("\u00e9.wav"));
  EXPECT_EQ(encode(ToUTF16(dir_.File("in.wav")).c_str(), stream.c_str()), 999);
  EXPECT_EQ(decode(stream.c_str(), out.c_str()), 999);
  const Bytes wav = test::ReadFile(dir_.File("\u00e9.wav"));
  ASSERT_EQ(wav.size(), 44u + 5000 * 2);
  // The source was made with 8000, but the stream is only sample codes and carries no rate, so the
  // decoded header has 44100.
  EXPECT_EQ(test::U32At(wav, 24), 44100u);
  EXPECT_EQ(test::U32At(wav, 40), 10000u);
}

TEST_F(SharedLibrary, DecodeRefusesBadPathsAndMissingSources) {
  const auto decode = Resolve<ConvertFunction>("ADPCM682WAV");
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(decode(nullptr, ToUTF16(dir_.File("a.wav")).c_str()), 999);
  EXPECT_EQ(decode(ToUTF16(dir_.File("missing")).c_str(), ToUTF16(dir_.File("b.wav")).c_str()),
            999);
  EXPECT_FALSE(test::Exists(dir_.File("a.wav")));
  EXPECT_FALSE(test::Exists(dir_.File("b.wav")));
}

TEST_F(SharedLibrary, PathsWithUnpairedSurrogatesWriteNoFile) {
  using StartFunction = int32_t (*)(const char16_t*);
  using StopFunction = int32_t (*)();
  const auto encode = Resolve<ConvertFunction>("WAV2ADPCM68");
  const auto decode = Resolve<ConvertFunction>("ADPCM682WAV");
  const auto start = Resolve<StartFunction>("ADPCMSoundRecorderStart");
  const auto stop = Resolve<StopFunction>("ADPCMSoundRecorderStop");
  ASSERT_TRUE(encode && decode && start && stop);
  test::WriteFile(dir_.File("in.wav"), test::SimpleWAV({1, 2, 3, 4}));
  // A usable stream and a usable WAV, so that only the bad path can be what keeps a file from
  // being written.
  test::WriteFile(dir_.File("in.adpcm68"), Bytes{0x77, 0x77});
  const std::u16string wav = ToUTF16(dir_.File("in.wav"));
  const std::u16string stream = ToUTF16(dir_.File("in.adpcm68"));
  const std::u16string unpaired[] = {
      {char16_t(0xD83C)},                    // high at the end
      {char16_t(0xD83C), u'a'},              // high, then no low
      {char16_t(0xDFB5)},                    // low alone
      {char16_t(0xDFB5), char16_t(0xD83C)},  // a pair the wrong way round
  };
  for (const std::u16string& bad : unpaired) {
    // The suffix puts a '.' after the bad units, so a trailing high surrogate is tested inside a
    // path as well as at its end.
    const std::u16string target = ToUTF16(dir_.File("t")) + bad + u".out";
    EXPECT_EQ(encode(wav.c_str(), target.c_str()), 999);
    EXPECT_EQ(decode(stream.c_str(), target.c_str()), 999);
    EXPECT_EQ(encode((ToUTF16(dir_.File("in")) + bad + u".wav").c_str(), target.c_str()), 999);
    // The recorder refuses the path with 1, and the Stop after it must find nothing to end, which
    // leaves the recorder free for the next case.
    EXPECT_EQ(start(target.c_str()), 1);
    EXPECT_EQ(stop(), 0);
  }
  // Only the two source files may be left after all the calls.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// The first decodes of a freshly loaded library, on several threads at
// once, give the same bytes.
TEST_F(SharedLibrary, ConcurrentFirstDecodesAgree) {
  const auto decode = Resolve<ConvertFunction>("ADPCM682WAV");
  ASSERT_NE(decode, nullptr);
  Bytes stream(50000);
  // The shifted term keeps the pattern from repeating every 256 bytes: at i = 32 the value is 224
  // + 1 = 225.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  test::WriteFile(dir_.File("in"), stream);
  const std::u16string source = ToUTF16(dir_.File("in"));
  constexpr int Threads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and stays alive until the joins below.
    threads.emplace_back(
        [&, t] { decode(source.c_str(), ToUTF16(dir_.File("out" + std::to_string(t))).c_str()); });
  }
  for (auto& thread : threads) thread.join();
  const Bytes first = test::ReadFile(dir_.File("out0"));
  // Each stream byte holds two samples of two bytes: 44 + 4 * 50000 = 200044. Without this check,
  // eight equally short files would pass the comparison.
  EXPECT_EQ(first.size(), 44 + 4 * stream.size());
  for (int t = 1; t < Threads; ++t)
    EXPECT_EQ(test::ReadFile(dir_.File("out" + std::to_string(t))), first);
}

}  // namespace
}  // namespace adpcm68
