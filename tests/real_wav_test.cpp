// WAV files as other programs write them, through the tool: pad bytes after
// odd-sized chunks, and what info says about each kind of file.
#include <gtest/gtest.h>

#include "codec/codec.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::RunTool;

// The size field holds the body's length without the pad byte. A padded 23-byte body is therefore
// recorded as 23 but takes 8 + 24 = 32 bytes in the file.
void AppendChunk(Bytes& file, const char* id, const Bytes& body, bool pad) {
  test::AppendId(file, id);
  test::AppendU32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  if (pad && body.size() % 2) file.push_back(0);
}

// fmt, a 23-byte LIST and data, with or without the LIST's pad byte.
Bytes WithOddList(const std::vector<int16_t>& samples, bool pad) {
  Bytes file;
  test::AppendId(file, "RIFF");
  // A placeholder, filled in below once the length is known.
  test::AppendU32(file, 0);
  test::AppendId(file, "WAVE");
  AppendChunk(file, "fmt ", test::FormatBody(), pad);
  AppendChunk(file, "LIST", Bytes(23, 'i'), pad);
  AppendChunk(file, "data", test::SampleBytes(samples), pad);
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

// The stream the tool is expected to write, made by calling the coder directly from a zero state.
// Two samples share a byte, so the result is cut to half the sample count.
Bytes EncodedStream(const std::vector<int16_t>& samples) {
  const Bytes bytes = test::SampleBytes(samples);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())));
  ADPCMState state{0, 0};
  ADPCMEncode(&state, bytes.data(), static_cast<int32_t>(samples.size()), stream.data());
  stream.resize(samples.size() / 2);
  return stream;
}

// Both files hold the same samples, so one expected stream serves for both and a data chunk found
// one byte off would change it.
TEST(RealWAV, APaddedOddChunkIsReadAfterItsPadByteAndAnUnpaddedOneAsSized) {
  test::TempDir dir;
  const auto samples = test::RandomSamples(1000, 13);
  test::WriteFile(dir.File("padded.wav"), WithOddList(samples, true));
  test::WriteFile(dir.File("unpadded.wav"), WithOddList(samples, false));
  for (const char* name : {"padded", "unpadded"}) {
    const test::ToolRun run = RunTool(std::string("encode ") + name + ".wav", dir.path());
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output;
    EXPECT_EQ(test::ReadFile(dir.File(std::string(name) + ".adpcm68")), EncodedStream(samples))
        << name;
  }
  const test::ToolRun padded = RunTool("info padded.wav", dir.path());
  // The offset is 12 for the RIFF header, 24 for fmt and 8 + 23 + 1 for LIST, which makes 68.
  EXPECT_NE(padded.output.find("  chunk 'data' at 68: 2000 bytes\n"
                               "  chunks found with a pad byte after each odd-sized chunk\n"),
            std::string::npos)
      << padded.output;
  const test::ToolRun unpadded = RunTool("info unpadded.wav", dir.path());
  // Without the pad byte the data chunk starts one byte earlier, at 67.
  EXPECT_NE(unpadded.output.find("  chunk 'data' at 67: 2000 bytes\n"
                                 "  chunks found as sized, with no pad byte after odd-sized "
                                 "chunks\n"),
            std::string::npos)
      << unpadded.output;
}

}  // namespace
}  // namespace adpcm68
