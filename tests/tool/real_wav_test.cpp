// SPDX-License-Identifier: MIT
// WAV files as other programs write them, through the tool: pad bytes after
// odd-sized chunks, and what info says about each kind of file.
#include <gtest/gtest.h>

#include <cctype>

#include "codec/codec.h"
#include "files/files.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::RunTool;

// The size field holds the body's own length and leaves the pad byte out. A padded 23-byte body
// therefore takes 8 + 23 + 1 = 32 bytes in the file while its size field still says 23, and a
// reader has to work out the extra byte from the odd size.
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
  // The RIFF size is not known yet, so four zero bytes hold its place until the chunks are in and
  // SetU32At fills in offset 4.
  test::AppendU32(file, 0);
  test::AppendId(file, "WAVE");
  AppendChunk(file, "fmt ", test::FormatBody(), pad);
  // This is the only chunk here with an odd size, so `pad` changes the file by exactly one byte,
  // just before the data chunk's header.
  AppendChunk(file, "LIST", Bytes(23, 'i'), pad);
  AppendChunk(file, "data", test::SampleBytes(samples), pad);
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

// Gives the expected output of `encode` by calling the codec directly on the same samples, so the
// tool's WAV reading is checked apart from the coding itself.
Bytes EncodedStream(const std::vector<int16_t>& samples) {
  const Bytes bytes = test::SampleBytes(samples);
  Bytes stream(StreamBytesFor(static_cast<uint32_t>(samples.size())));
  ADPCMState state{0, 0};
  // The third argument counts samples, not bytes: 1000 samples are passed as 1000 although `bytes`
  // holds 2000.
  ADPCMEncode(&state, bytes.data(), static_cast<int32_t>(samples.size()), stream.data());
  // A stream byte holds two samples, so the integer division drops an unpaired last one: 1000
  // samples leave 500 bytes, and 9 would leave 4.
  stream.resize(samples.size() / 2);
  return stream;
}

// Both files carry the same samples and must encode to the same stream. A reader that always
// skipped a pad byte, or never did, would look for the data header one byte off in one of them.
TEST(RealWAV, APaddedOddChunkIsReadAfterItsPadByteAndAnUnpaddedOneAsSized) {
  test::TempDir dir;
  const auto samples = test::RandomSamples(1000, 13);
  test::WriteFile(dir.File("padded.wav"), WithOddList(samples, true));
  test::WriteFile(dir.File("unpadded.wav"), WithOddList(samples, false));
  for (const char* name : {"padded", "unpadded"}) {
    const test::ToolRun run = RunTool(std::string("encode ") + name + ".wav", dir.path());
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output;
    // With no -o given, the output takes the input's name with the extension .adpcm68.
    EXPECT_EQ(test::ReadFile(dir.File(std::string(name) + ".adpcm68")), EncodedStream(samples))
        << name;
  }
  const test::ToolRun padded = RunTool("info padded.wav", dir.path());
  // The offset is that of the chunk's header: 12 bytes of RIFF header, 24 of fmt chunk, then 8 +
  // 23 + 1 of LIST make 68. The 2000 bytes are 1000 samples of two bytes.
  EXPECT_NE(padded.output.find("  chunk 'data' at 68: 2000 bytes\n"
                               "  chunks found with a pad byte after each odd-sized chunk\n"),
            std::string::npos)
      << padded.output;
  const test::ToolRun unpadded = RunTool("info unpadded.wav", dir.path());
  // Without the pad byte the same sum is 12 + 24 + 31 = 67.
  EXPECT_NE(unpadded.output.find("  chunk 'data' at 67: 2000 bytes\n"
                                 "  chunks found as sized, with no pad byte after odd-sized "
                                 "chunks\n"),
            std::string::npos)
      << unpadded.output;
}

// A container image: magic, size field, form type, then chunks (each padded
// when odd), with the size field counting what follows it.
Bytes Container(const char* magic, const char* form, const std::vector<test::Chunk>& chunks) {
  Bytes file;
  test::AppendId(file, magic);
  test::AppendU32(file, 0);
  test::AppendId(file, form);
  // Padding is always on here, so the 65-byte data chunk of GSMFactAfterData is followed by a zero
  // byte before its fact chunk.
  for (const test::Chunk& chunk : chunks) AppendChunk(file, chunk.id.c_str(), chunk.body, true);
  test::SetU32At(file, 4, static_cast<uint32_t>(file.size() - 8));
  return file;
}

// Makes the body of a fact chunk, which is a single sample count.
Bytes U32Body(uint32_t value) {
  Bytes body;
  test::AppendU32(body, value);
  return body;
}

// A WAVE_FORMAT_EXTENSIBLE body whose subformat GUID stands for `subformat`.
Bytes ExtensibleBody(uint16_t subformat, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes body = test::FormatBody({0xFFFE, channels, rate, bits});
  // The extension length counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16
  // of GUID. With the 16 common bytes and this field, the body is 40 bytes.
  test::AppendU16(body, 22);
  test::AppendU16(body, bits);
  // The channel mask is front centre (4) for mono, and front left plus front right (1 + 2 = 3) for
  // anything else, so this helper suits one or two channels.
  test::AppendU32(body, channels == 1 ? 4 : 3);
  // The format tag fills the first two bytes of the GUID, and the 14 bytes of `guidTail` complete
  // it.
  test::AppendU16(body, subformat);
  const Bytes guidTail{0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  body.insert(body.end(), guidTail.begin(), guidTail.end());
  return body;
}

// `body` is taken by value, so the caller's bytes stay as they were and the longer copy is
// returned.
Bytes WithExtra(Bytes body, const Bytes& extra) {
  body.insert(body.end(), extra.begin(), extra.end());
  return body;
}

// One file and what `info` must say about it. `name` is used both as the test's suffix and, in
// lower case, as the file's name, so it must be unique, even ignoring case, and made of letters
// and digits. Expected lines that begin with a file name must spell it in lower case.
struct InfoCase {
  const char* name;
  Bytes file;
  std::vector<std::string> lines;  // each must appear whole in the output
};

// The sound-file reader decodes A-law, µ-law and IMA ADPCM WAV files for
// --convert where the build has it.
const std::string Decoded = SoundFileReader::Available() ? " (encode --convert takes it)" : "";

std::vector<InfoCase> InfoCases() {
  const Bytes pcm = test::FormatBody();
  const Bytes eightSamples = test::SampleBytes({1, 2, 3, 4, 5, 6, 7, 8});
  const Bytes ima = WithExtra(test::FormatBody({0x11, 1, 44100, 4}), {2, 0, 0xF9, 0x03});
  // A 2-byte fmt chunk in a 30-byte file: the format fields are read from
  // offset 20, through the data chunk's header, and end past the file.
  const Bytes tinyFormat = test::BuildWAV({{"fmt ", {1, 0}}, {"data", {}}});
  const Bytes listThenFormat = test::BuildWAV({{"LIST", Bytes(40, 0)}, {"fmt ", pcm}});
  return {
      {"RF64",
       Container("RF64", "WAVE", {{"fmt ", pcm}, {"data", eightSamples}}),
       {"rf64.wav: an RF64 file (WAV with 64-bit sizes), 60 bytes\n",
        SoundFileReader::Available()
            ? "  format: RF64 16-bit PCM, 1 channel, 44100 Hz\n  duration: 0.181 ms (8 samples)\n"
              "  encode: accepted (16-bit mono at 44100 Hz)\n"
            : "  encode: refused: an RF64 file (WAV with 64-bit sizes); this build reads "
              "RIFF/WAVE files only (built without libsndfile)\n"}},
      {"RIFX",
       Container("RIFX", "WAVE", {{"fmt ", pcm}, {"data", eightSamples}}),
       {"rifx.wav: a RIFX WAV file (big-endian), 60 bytes\n"}},
      {"BW64",
       Container("BW64", "WAVE", {{"fmt ", pcm}, {"data", eightSamples}}),
       {"bw64.wav: a BW64 file (broadcast WAV with 64-bit sizes), 60 bytes\n"}},
      {"NoWAVStart",
       Bytes(25, 'a'),
       {"nowavstart.wav: ADPCM68 stream, 25 bytes: 50 samples, 1.13 ms at 44100 Hz\n",
        "  encode: refused: not a WAV file: it does not start with RIFF/WAVE\n"}},
      {"TinyFormat",
       tinyFormat,
       {"  encode: refused: the 16 bytes of format fields from offset 20 run past the end of the "
        "file (30 bytes)\n"}},
      {"NoFormatChunk",
       test::BuildWAV({{"data", eightSamples}}),
       {"  encode: refused: no 'fmt ' chunk\n"}},
      {"TruncatedBeforeFormat",
       Bytes(listThenFormat.begin(), listThenFormat.begin() + 30),
       {"  encode: refused: the chunks end before the 'fmt ' chunk: the file is truncated or its "
        "sizes are wrong\n"}},
      {"IMAWithFact",
       Container("RIFF", "WAVE",
                 {{"fmt ", ima}, {"fact", U32Body(44902)}, {"data", Bytes(11264, 0x11)}}),
       {"  format: tag 0x11 (IMA ADPCM), 1 channel, 44100 Hz, 4 bits\n",
        "  duration: 1.018 s (44902 samples, from the 'fact' chunk)\n",
        "  encode: refused: format tag 0x11 (IMA ADPCM); only PCM (1) is supported" + Decoded +
            "\n"}},
      {"IMAWithoutFact",
       Container("RIFF", "WAVE", {{"fmt ", ima}, {"data", Bytes(11264, 0x11)}}),
       {"  duration: unknown (a compressed format with no 'fact' chunk)\n"}},
      {"GSMFactAfterData",
       Container("RIFF", "WAVE",
                 {{"fmt ", test::FormatBody({0x31, 1, 8000, 0})},
                  {"data", Bytes(65, 0)},
                  {"fact", U32Body(320)}}),
       {"  format: tag 0x31 (GSM 6.10), 1 channel, 8000 Hz, 0 bits\n",
        "  duration: 40 ms (320 samples, from the 'fact' chunk)\n"}},
      {"Float",
       Container("RIFF", "WAVE",
                 {{"fmt ", test::FormatBody({3, 1, 44100, 32})}, {"data", Bytes(176400, 0)}}),
       {"  format: tag 3 (IEEE float), 1 channel, 44100 Hz, 32 bits\n",
        "  duration: 1.000 s (44100 samples)\n"}},
      {"ALaw",
       Container("RIFF", "WAVE",
                 {{"fmt ", test::FormatBody({6, 1, 8000, 8})},
                  {"fact", U32Body(800)},
                  {"data", Bytes(800, 0xD5)}}),
       {"  encode: refused: format tag 6 (A-law); only PCM (1) is supported" + Decoded + "\n",
        "  duration: 100 ms (800 samples, from the 'fact' chunk)\n"}},
      {"MuLaw",
       Container("RIFF", "WAVE",
                 {{"fmt ", test::FormatBody({7, 1, 8000, 8})}, {"data", Bytes(8, 0xFF)}}),
       {"  encode: refused: format tag 7 (\xC2\xB5-law); only PCM (1) is supported" + Decoded +
            "\n",
        "  duration: 1 ms (8 samples)\n"}},
      {"ExtensibleFloat",
       Container("RIFF", "WAVE",
                 {{"fmt ", ExtensibleBody(3, 2, 44100, 32)}, {"data", Bytes(352800, 0)}}),
       {"  format: tag 0xFFFE (extensible: IEEE float subformat), 2 channels, 44100 Hz, 32 bits\n",
        "  duration: 1.000 s (44100 samples a channel)\n",
        "  encode: refused: format tag 0xFFFE (extensible: IEEE float subformat); only PCM (1) is "
        "supported (encode --convert takes it)\n"}},
      {"ExtensiblePCM",
       Container("RIFF", "WAVE",
                 {{"fmt ", ExtensibleBody(1, 1, 44100, 16)}, {"data", eightSamples}}),
       {"  format: tag 0xFFFE (extensible: PCM subformat), 1 channel, 44100 Hz, 16 bits\n"}},
      {"OddSampleCount",
       test::SimpleWAV({1, 2, 3, 4, 5, 6, 7, 8, 9}),
       {"  duration: 0.204 ms (9 samples)\n",
        "  encode: accepted: 4 bytes of ADPCM68; the last of its 9 samples does not reach the "
        "stream (a stream byte holds two)\n"}},
      {"EvenSampleCount",
       test::SimpleWAV({1, 2, 3, 4, 5, 6, 7, 8}),
       {"  encode: accepted: 4 bytes of ADPCM68\n"}},
      {"ShortStereo",
       test::SimpleWAV({1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 8000, 16}),
       {"  duration: 0.5 ms (4 samples a channel)\n"}},
      {"Empty", test::SimpleWAV({}), {"  duration: 0 s (0 samples)\n"}},
      {"LongerThanASecond",
       test::SimpleWAV(std::vector<int16_t>(110250, 0)),
       {"  duration: 2.500 s (110250 samples)\n"}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in InfoCase's namespace.
// Failure messages then show the case's name instead of a dump of the struct's bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoSays : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoSays, WhatTheFileIsInTheUsersTerms) {
  const InfoCase& c = GetParam();
  test::TempDir dir;
  std::string name = c.name;
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  test::WriteFile(dir.File(name + ".wav"), c.file);
  const test::ToolRun run = RunTool("info " + name + ".wav", dir.path());
  // Describing a file counts as success even when the output says that `encode` would refuse it.
  EXPECT_EQ(run.exitCode, 0);
  for (const std::string& line : c.lines)
    EXPECT_NE(run.output.find(line), std::string::npos) << "missing: " << line << run.output;
  // A short duration must not be rounded away to zero seconds: 9 samples at 44100 Hz are given as
  // 0.204 ms, and an empty file as "0 s".
  EXPECT_EQ(run.output.find("0.000 s"), std::string::npos) << run.output;
}

// The lambda makes each case's name its test suffix, so a failure or a filter names the case, such
// as Generated/InfoSays.WhatTheFileIsInTheUsersTerms/RF64, rather than an index.
INSTANTIATE_TEST_SUITE_P(Generated, InfoSays, ::testing::ValuesIn(InfoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The stream view is for files with no container start: a stream file is
// described as one, and encode refuses what info names.
TEST(RealWAV, EncodeNamesTheContainerItRefuses) {
  test::TempDir dir;
  test::WriteFile(dir.File("a.wav"), Container("RF64", "WAVE", {{"fmt ", test::FormatBody()}}));
  test::WriteFile(dir.File("b.wav"), Container("RIFF", "AVI ", {}));
  test::WriteFile(dir.File("c.adpcm68"), Bytes(10, 0x17));
  test::ToolRun run = RunTool("encode a.wav", dir.path());
  EXPECT_EQ(run.exitCode, 2);
  // RF64 is read by the sound-file reader where the build has one.
  EXPECT_EQ(run.output.rfind(SoundFileReader::Available()
                                 ? "adpcm68: a.wav: an RF64 file (WAV with 64-bit sizes) that "
                                   "cannot be read: "
                                 : "adpcm68: a.wav: an RF64 file (WAV with 64-bit sizes); this "
                                   "build reads RIFF/WAVE files only",
                             0),
            0u)
      << run.output;
  run = RunTool("encode b.wav", dir.path());
  EXPECT_EQ(run.output,
            "adpcm68: b.wav: a RIFF file of form 'AVI ', not WAVE; only RIFF/WAVE files are "
            "supported\n");
  run = RunTool("info c.adpcm68", dir.path());
  EXPECT_EQ(run.output, "c.adpcm68: ADPCM68 stream, 10 bytes: 20 samples, 0.454 ms at 44100 Hz\n");
}

}  // namespace
}  // namespace adpcm68
