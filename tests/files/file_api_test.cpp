// SPDX-License-Identifier: MIT
// adpcm68::files, the public C++ file API: each outcome's status, errno and
// path, and its reason word for word as the tool prints it for the same
// files ("adpcm68: FILE: REASON").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "adpcm68/files.hpp"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using files::Status;
using test::Bytes;
using test::RunTool;
using test::ShellQuote;

// One row of the outcome table. make lays out the files on disk, the test converts them through
// the library and then through the tool, and the last three fields say what both must report.
struct Case {
  const char* name;
  bool encode;
  // Makes the source in the folder and returns the target's path there.
  std::function<std::string(const test::TempDir&, const std::string& source)> make;
  Status status;
  // The errno expected in the result, 0 where the refusal comes from the file's content. It isn't
  // tied to SystemError: "target exists" is Refused with EEXIST.
  int error;
  bool targetConcerned;  // the result names the target, not the source
};

// Hands target back unchanged so that a table lambda can write its source and name its target in
// one return statement.
std::string WriteSource(const std::string& path, const Bytes& bytes, const std::string& target) {
  test::WriteFile(path, bytes);
  return target;
}

const Bytes Mono = test::SimpleWAV(test::RandomSamples(1001, 5));

// Names must stay distinct once every character that is not a letter or digit becomes an
// underscore, because they turn into test names: "8-bit" and "8 bit" would collide.
const Case Cases[] = {
    {"encoded", true,
     [](const test::TempDir& d, const std::string& s) {
       return WriteSource(s, Mono, d.File("out.adpcm68"));
     },
     Status::Done, 0, false},
    {"decoded", false,
     [](const test::TempDir& d, const std::string& s) {
       // A stream has no header, so 300 equal bytes are a complete input. At two samples a byte
       // they decode to 600 samples, a WAV of 44 + 1200 = 1244 bytes.
       return WriteSource(s, Bytes(300, 0x17), d.File("out.wav"));
     },
     Status::Done, 0, false},
    {"stereo", true,
     [](const test::TempDir& d, const std::string& s) {
       // The format is 16-bit PCM like the accepted one, so the two channels are what gets this
       // file refused.
       return WriteSource(s, test::SimpleWAV({0, 0, 0, 0}, {1, 2, 44100, 16}),
                          d.File("out.adpcm68"));
     },
     Status::Refused, 0, false},
    {"8-bit", true,
     [](const test::TempDir& d, const std::string& s) {
       return WriteSource(
           s,
           test::BuildWAV({{"fmt ", test::FormatBody({1, 1, 8000, 8})}, {"data", Bytes(10, 0x80)}}),
           d.File("out.adpcm68"));
     },
     Status::Refused, 0, false},
    {"not RIFF", true,
     [](const test::TempDir& d, const std::string& s) {
       // Forty bytes are more than the 12 of a RIFF header, so the file is refused for its content
       // and not for being too short.
       return WriteSource(s, Bytes(40, 'x'), d.File("out.adpcm68"));
     },
     Status::Refused, 0, false},
    {"truncated", true,
     [](const test::TempDir& d, const std::string& s) {
       Bytes cut = Mono;
       // Drops 51 of the 2002 bytes of sound while the sizes in the header stay, so the data chunk
       // claims more than the file holds.
       cut.resize(cut.size() - 51);
       return WriteSource(s, cut, d.File("out.adpcm68"));
     },
     Status::Refused, 0, false},
    {"missing source", true,
     [](const test::TempDir& d, const std::string&) { return d.File("out.adpcm68"); },
     Status::SystemError, ENOENT, false},
    {"source a folder", false,
     [](const test::TempDir& d, const std::string& s) {
       mkdir(s.c_str(), 0755);
       return d.File("out.wav");
     },
     Status::SystemError, EISDIR, false},
    {"target exists", true,
     [](const test::TempDir& d, const std::string& s) {
       // The source is valid, so the existing target is the one obstacle. The test later checks
       // that these three bytes survive.
       test::WriteFile(d.File("out.adpcm68"), {1, 2, 3});
       return WriteSource(s, Mono, d.File("out.adpcm68"));
     },
     Status::Refused, EEXIST, true},
    {"target folder missing", false,
     [](const test::TempDir& d, const std::string& s) {
       // The test looks for the text "no-such-folder" in the target's path, so a new name here has
       // to be changed there too.
       return WriteSource(s, Bytes(30, 1), d.File("no-such-folder/out.wav"));
     },
     Status::SystemError, ENOENT, true},
};

// GoogleTest registers the table's tests under Outcomes/FileAPI, which is why the plain tests
// below can use the name FileAPI without a clash of fixtures.
class FileAPI : public testing::TestWithParam<Case> {};

TEST_P(FileAPI, SaysWhatHappenedInTheToolsWords) {
  const Case& c = GetParam();
  test::TempDir folder;
  const std::string source = folder.File(c.encode ? "in.wav" : "in.adpcm68");
  const std::string target = c.make(folder, source);
  // Recorded after make and before the conversion, because afterwards a file the case put there
  // could not be told from one the library wrote.
  const bool existed = test::Exists(target);
  const Bytes before = existed ? test::ReadFile(target) : Bytes{};

  const files::Result result =
      c.encode ? files::EncodeFile(source, target) : files::DecodeFile(source, target);

  EXPECT_EQ(result.status, c.status) << result.reason;
  EXPECT_EQ(result.error, c.error);
  EXPECT_EQ(result.ok(), c.status == Status::Done);
  if (c.status == Status::Done) {
    EXPECT_TRUE(result.reason.empty());
    EXPECT_TRUE(result.path.empty());
    EXPECT_EQ(result.bytesWritten, test::ReadFile(target).size());
  } else {
    EXPECT_EQ(result.path, c.targetConcerned ? target : source);
    EXPECT_EQ(result.bytesWritten, 0u);
    // A failed conversion leaves the target as it found it: still absent, or present with its old
    // bytes.
    EXPECT_EQ(test::Exists(target), existed);
    if (existed) {
      EXPECT_EQ(test::ReadFile(target), before);
    }
  }

  // The tool on the same files, into a copy of the target as it was.
  const std::string toolTarget =
      folder.File("tool-" + std::string(c.encode ? "out.adpcm68" : "out.wav"));
  // The library has already used target, so the tool normally gets a path of its own. With the
  // folder missing it must get the same path, since a name directly in the temporary folder could
  // be created and would not fail.
  const std::string named =
      c.targetConcerned && target.find("no-such-folder") != std::string::npos ? target : toolTarget;
  // Gives the tool the same obstacle the library met; without it "target exists" would succeed
  // here.
  if (existed) test::WriteFile(named, before);
  const test::ToolRun run = RunTool(std::string(c.encode ? "encode" : "decode") + " -q -o " +
                                        ShellQuote(named) + " " + ShellQuote(source),
                                    folder.path().string());
  if (c.status == Status::Done) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(test::ReadFile(named), test::ReadFile(target));
  } else {
    // The tool exits with 2 for refusals and system errors alike, so the message has to tell them
    // apart.
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const std::string concerned = c.targetConcerned ? named : source;
    // Compares the whole output, so an extra line or a reason worded differently from the
    // library's fails the test.
    EXPECT_EQ(run.output, "adpcm68: " + concerned + ": " + result.reason + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FileAPI, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest takes only letters, digits and underscores here, so
                           // "target folder missing" becomes target_folder_missing. The cast is
                           // there because isalnum is undefined for negative char values.
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(FileAPI, OptionsReachTheConversions) {
  const std::vector<int16_t> samples = test::RandomSamples(4000, 9);
  const Bytes wav = test::SimpleWAV(samples);
  std::vector<uint8_t> greedy, searched, stream;
  ASSERT_TRUE(files::EncodeStream(wav.data(), wav.size(), greedy).ok());
  files::Options options;
  options.quality = 2;
  options.threads = 1;
  ASSERT_TRUE(files::EncodeStream(wav.data(), wav.size(), searched, options).ok());
  // Quality changes which codes are chosen, not how many: 4000 samples make 2000 bytes either way.
  // The differing bytes show that the option arrived.
  EXPECT_EQ(searched.size(), greedy.size());
  EXPECT_NE(searched, greedy);

  std::vector<uint8_t> decoded;
  // Back to the defaults, so that quality and threads from the encoding don't carry over into the
  // decoding.
  options = {};
  options.rate = 8000;
  ASSERT_TRUE(files::DecodeStream(greedy.data(), greedy.size(), decoded, options).ok());
  // Bytes 24 to 27 of a plain WAV header hold the sample rate.
  EXPECT_EQ(test::U32At(decoded, 24), 8000u);
  // Each stream byte gives two 16-bit samples, four bytes, after a 44-byte header: 2000 bytes
  // become 8044.
  EXPECT_EQ(decoded.size(), 44 + 4 * greedy.size());

  // Refused options leave the output as it was; overwrite replaces.
  const struct {
    int quality;
    uint32_t rate;
    const char* reason;
  } refused[] = {{5, 44100, "quality must be from 0 to 4"},
                 {-1, 44100, "quality must be from 0 to 4"},
                 {0, 0, "rate must be from 1 to 1000000 Hz"},
                 {0, 1000001, "rate must be from 1 to 1000000 Hz"}};
  // Each row breaks one limit and keeps the other option valid, so the reason is unambiguous.
  // Decoding checks quality as well. decoded still holds the 8000 Hz result, whose size must not
  // change.
  for (const auto& r : refused) {
    options = {};
    options.quality = r.quality;
    options.rate = r.rate;
    const files::Result result =
        files::DecodeStream(greedy.data(), greedy.size(), decoded, options);
    EXPECT_EQ(result.status, Status::Refused);
    EXPECT_EQ(result.reason, r.reason);
    EXPECT_EQ(decoded.size(), 44 + 4 * greedy.size());
  }
  test::TempDir folder;
  test::WriteFile(folder.File("in.wav"), wav);
  test::WriteFile(folder.File("out.adpcm68"), {9});
  options = {};
  options.overwrite = true;
  EXPECT_TRUE(files::EncodeFile(folder.File("in.wav"), folder.File("out.adpcm68"), options).ok());
  // Equal to the default stream made in memory, so the file route and the stream route code alike
  // and nothing of the old byte remains.
  EXPECT_EQ(test::ReadFile(folder.File("out.adpcm68")), greedy);
}

// convert takes what encode --convert takes, with the tool's bytes and words.
TEST(FileAPI, ConvertTakesWhatEncodeConvertTakes) {
  test::FormatFields stereo;
  stereo.channels = 2;
  test::TempDir folder;
  test::WriteFile(folder.File("in.wav"), test::SimpleWAV(test::RandomSamples(9600, 4), stereo));
  const files::Result refused =
      files::EncodeFile(folder.File("in.wav"), folder.File("plain.adpcm68"));
  EXPECT_EQ(refused.status, Status::Refused);
  EXPECT_EQ(refused.reason, "2 channels; only mono is supported (encode --convert takes it)");
  files::Options options;
  options.convert = true;
  const files::Result converted =
      files::EncodeFile(folder.File("in.wav"), folder.File("api.adpcm68"), options);
  ASSERT_TRUE(converted.ok()) << converted.reason;
  EXPECT_EQ(converted.converted, "44100 Hz stereo 16-bit \u2192 44100 Hz mono 16-bit");
  ASSERT_EQ(RunTool("encode -q --convert in.wav -o tool.adpcm68", folder.path().string()).exitCode,
            0);
  EXPECT_EQ(test::ReadFile(folder.File("api.adpcm68")),
            test::ReadFile(folder.File("tool.adpcm68")));
  const Bytes wav = test::ReadFile(folder.File("in.wav"));
  std::vector<uint8_t> memory;
  ASSERT_TRUE(files::EncodeMemory(wav.data(), wav.size(), memory, options).ok());
  EXPECT_EQ(memory, test::ReadFile(folder.File("tool.adpcm68")));
}

TEST(FileAPI, VersionIsTheHeaders) {
  EXPECT_STREQ(Version(), ADPCM68_VERSION_STRING);
  // Rebuilds the text from the three numbers, so 1, 2 and 3 would have to match "1.2.3" and the
  // macros cannot drift apart.
  EXPECT_EQ(std::to_string(ADPCM68_VERSION_MAJOR) + "." + std::to_string(ADPCM68_VERSION_MINOR) +
                "." + std::to_string(ADPCM68_VERSION_PATCH),
            ADPCM68_VERSION_STRING);
}

}  // namespace
}  // namespace adpcm68
