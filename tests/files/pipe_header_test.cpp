// SPDX-License-Identifier: MIT
// A header that states no length (a pipe's), met in a regular file: the
// file's length is taken, and a file that grows shorter while it is read is
// refused as the same truncation under a true header is.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/files.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

ConvertStatus ReadAfterCuttingTo(const std::string& path, uint64_t cut, WAVLayout& layout) {
  WAVDataReader reader;
  int systemError = 0;
  EXPECT_EQ(reader.Open(ConvertSource::File(path.c_str()), 64 << 10, systemError, true),
            ConvertStatus::Done);
  EXPECT_TRUE(reader.buffered());
  const uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(reader.Next(4, data, size, systemError), ConvertStatus::Done);
  std::filesystem::resize_file(path, cut);
  ConvertStatus status = ConvertStatus::Done;
  while (status == ConvertStatus::Done) {
    status = reader.Next(4, data, size, systemError);
    if (size == 0) break;
  }
  layout = reader.layout();
  return status;
}

TEST(PipeHeader, AFileThatGrowsShorterWhileReadIsRefused) {
  for (const bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed header" : "true header");
    test::TempDir dir;
    Bytes wav = test::SimpleWAV(test::RandomSamples(1 << 20, 5));
    if (streamed) {
      test::SetU32At(wav, 4, UINT32_MAX);
      test::SetU32At(wav, 40, UINT32_MAX);
    }
    test::WriteFile(dir.File("in.wav"), wav);
    WAVLayout layout;
    EXPECT_EQ(ReadAfterCuttingTo(dir.File("in.wav"), 1 << 19, layout), ConvertStatus::Rejected);
    EXPECT_EQ(layout.status, WAVStatus::DataPastEnd);
    EXPECT_EQ(layout.pipeHeader, streamed);
    if (streamed) {
      EXPECT_NE(DescribeWAVProblem(layout).find("grew shorter while it was read"),
                std::string::npos)
          << DescribeWAVProblem(layout);
    }
  }
}

TEST(PipeHeader, AFilesPlaceholderSizesTakeItsLengthAndSaySo) {
  test::TempDir dir;
  Bytes wav = test::SimpleWAV(test::RandomSamples(1001, 2));
  wav.pop_back();  // an odd count of data bytes: half a sample
  test::SetU32At(wav, 40, UINT32_MAX);
  test::WriteFile(dir.File("in.wav"), wav);
  ConvertOptions options;
  options.pipeHeaders = true;
  std::vector<uint8_t> stream;
  const ConvertResult result = EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                                         ConvertSink::Memory(stream), options);
  ASSERT_EQ(result.status, ConvertStatus::Done);
  EXPECT_EQ(stream.size(), 500u);
  EXPECT_TRUE(result.wav.pipeHeader && result.wav.inputSized);
  EXPECT_EQ(result.wav.dataLength, 2001u);
  const std::string said = DescribeLengthFromFile(result.wav);
  EXPECT_NE(said.find("taken from the file (2001 bytes of samples, the odd last byte left out)"),
            std::string::npos)
      << said;
  // A true header: nothing to say.
  WAVLayout finished = result.wav;
  finished.pipeHeader = false;
  EXPECT_EQ(DescribeLengthFromFile(finished), "");
}

}  // namespace
}  // namespace adpcm68
