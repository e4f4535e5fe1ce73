// SPDX-License-Identifier: MIT
// Outputs bear their final name only once whole: replacing, converting in
// place and the exclusive final step, on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

TEST(FileReplacement, ReplacesAnExistingFileAndLeavesNothingElse) {
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV({100, 200, 300, 400, 500, 600, 700, 800}));
  // The old file is far longer than the new four bytes, so writing over it without replacing it
  // would leave a tail behind.
  test::WriteFile(dir.File("out.adpcm68"), Bytes(1000, 0xEE));
  ASSERT_EQ(EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                      ConvertSink::File(dir.File("out.adpcm68").c_str()))
                .status,
            ConvertStatus::Done);
  EXPECT_EQ(test::ReadFile(dir.File("out.adpcm68")), (Bytes{0x77, 0x77, 0x61, 0x11}));
  // The full listing shows that no temporary was left beside the output.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.wav", "out.adpcm68"}));
}

TEST(FileReplacement, ConvertsInPlaceInBothDirections) {
  test::TempDir dir;
  const std::string path = dir.File("same");
  const Bytes wav = test::SimpleWAV({100, 200, 300, 400, 500, 600, 700, 800});
  test::WriteFile(path, wav);
  // Source and target are the same file, so the output has to stay apart until the source has been
  // read; emptying the target on opening would destroy the input.
  ASSERT_EQ(EncodeWAV(ConvertSource::File(path.c_str()), ConvertSink::File(path.c_str())).status,
            ConvertStatus::Done);
  EXPECT_EQ(test::ReadFile(path), (Bytes{0x77, 0x77, 0x61, 0x11}));
  ASSERT_EQ(
      DecodeADPCM68(ConvertSource::File(path.c_str()), ConvertSink::File(path.c_str())).status,
      ConvertStatus::Done);
  // The four stream bytes decode to eight samples, 16 bytes after the 44-byte header.
  EXPECT_EQ(test::ReadFile(path).size(), 44u + 16u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"same"});
}

// Open finds the name free and the file appears afterwards, so a check in Open alone is not
// enough: Commit has to refuse the name itself, drop its own bytes and leave the other file alone.
TEST(FileReplacement, ExclusiveOutputNeverReplacesAFileMadeWhileItWasWritten) {
  test::TempDir dir;
  const std::string path = dir.File("out");
  OutputFile output;
  int error = 0;
  ASSERT_EQ(output.Open(path.c_str(), true, error), ConvertStatus::Done);
  const Bytes mine(5000, 0x11);
  ASSERT_TRUE(output.Write(mine.data(), mine.size(), error));
  test::WriteFile(path, Bytes{7, 7, 7});  // another process got there first
  EXPECT_EQ(output.Commit(error), ConvertStatus::TargetExists);
  EXPECT_EQ(test::ReadFile(path), (Bytes{7, 7, 7}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});

  // With the file now in place the exclusive Open refuses at once. The same object is used again
  // after a failed Commit and a refused Open, so neither may leave it in a state that blocks the
  // next Open.
  EXPECT_EQ(output.Open(path.c_str(), true, error), ConvertStatus::TargetExists);
  ASSERT_EQ(output.Open(path.c_str(), false, error), ConvertStatus::Done);
  ASSERT_TRUE(output.Write(mine.data(), mine.size(), error));
  EXPECT_EQ(output.Commit(error), ConvertStatus::Done);
  EXPECT_EQ(test::ReadFile(path), mine);
}

TEST(FileReplacement, UnfinishedOrFailedOutputsKeepTheOldFileAndLeaveNoTemporary) {
  test::TempDir dir;
  const std::string path = dir.File("keep");
  test::WriteFile(path, Bytes{1, 2, 3});
  {
    // The inner block ends without a Commit, so the destructor is what has to discard the
    // unfinished output.
    OutputFile output;
    int error = 0;
    ASSERT_EQ(output.Open(path.c_str(), false, error), ConvertStatus::Done);
    const Bytes partial(100000, 0x22);
    ASSERT_TRUE(output.Write(partial.data(), partial.size(), error));
    // The new bytes are in a temporary (named beside it on Windows, unnamed
    // on Linux): the old file is untouched while they are written.
    EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 3}));
  }
  EXPECT_EQ(test::ReadFile(path), (Bytes{1, 2, 3}));
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep"});

  // A single byte is a valid stream, which leaves the missing target folder as the reason for
  // failure.
  test::WriteFile(dir.File("in.adpcm68"), Bytes{0x77});
  const std::string missing = dir.File("no/such/folder/out.wav");
  EXPECT_EQ(DecodeADPCM68(ConvertSource::File(dir.File("in.adpcm68").c_str()),
                          ConvertSink::File(missing.c_str()))
                .status,
            ConvertStatus::TargetUncreatable);
  // Neither the missing folders nor a temporary were created on the way to the failure.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.adpcm68", "keep"}));
}

}  // namespace
}  // namespace adpcm68
