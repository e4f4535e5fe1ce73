// SPDX-License-Identifier: MIT
// Audio files other than WAV: decode refuses them as streams, info names
// them, encode reads them by their content (as FFmpeg's pipe would give
// them), and decode writes FLAC.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "test_support.h"
#include "tool_runner.h"

namespace adpcm68 {
namespace {

using test::Bytes;
using test::RunShell;
using test::RunTool;
using test::ToolRun;

ToolRun Shell(const std::string& line, const std::string& directory) {
  return RunShell(test::WithTool(line), directory);
}

bool HaveFFmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

Bytes Start(const std::string& text, size_t padding = 200) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize(bytes.size() + padding, 0x55);
  return bytes;
}

// Three MPEG-1 layer III frames at 128 kbit/s and 44100 Hz, with no tag.
Bytes MPEGFrames() {
  Bytes bytes;
  for (int frame = 0; frame < 3; ++frame) {
    const Bytes header{0xFF, 0xFB, 0x90, 0x00};
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.resize(bytes.size() + 417 - 4, 0);
  }
  return bytes;
}

struct Container {
  const char* name;
  Bytes start;
  const char* said;  // what decode calls it
};

std::vector<Container> Containers() {
  return {
      {"wav", test::SimpleWAV(test::RandomSamples(100, 1)), "is a WAV file"},
      {"flac", Start("fLaC\0\0\0\x22"), "is a FLAC file"},
      {"ogg", Start("OggS\0\x02"), "is an Ogg file"},
      {"mp3-id3", Start("ID3\x04\0\0\0\0\0\0"), "is an MP3 file (it starts with an ID3 tag)"},
      {"mp3-frames", MPEGFrames(), "is an MP3 file (MPEG audio frames)"},
      {"aiff",
       Start(std::string("FORM\0\0\0\x40"
                         "AIFF",
                         12)),
       "is an AIFF file"},
      {"caf", Start("caff\0\x01\0\0"), "is a CAF file"},
      {"m4a",
       Start(std::string("\0\0\0\x20"
                         "ftypM4A ",
                         12)),
       "is an MP4/M4A file"},
      {"avi",
       Start(std::string("RIFF\x40\0\0\0"
                         "AVI ",
                         12)),
       "is a RIFF file that is not WAVE"},
  };
}

TEST(AudioFiles, DecodeRefusesEveryAudioContainerUnlessRaw) {
  for (const Container& c : Containers()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir.File("in"), c.start);
    for (const char* line : {"TOOL decode in -o out.wav", "cat in | TOOL decode - -o out.wav",
                             "TOOL decode - -o out.wav <in"}) {
      SCOPED_TRACE(line);
      const ToolRun run = Shell(line, dir.path());
      EXPECT_EQ(run.exitCode, 1) << run.output;
      EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("--raw"), std::string::npos) << run.output;
      EXPECT_FALSE(test::Exists(dir.File("out.wav")));
    }
    const ToolRun raw = Shell("cat in | TOOL decode -q --raw - -o out.wav", dir.path());
    EXPECT_EQ(raw.exitCode, 0) << raw.output;
    EXPECT_EQ(test::ReadFile(dir.File("out.wav")).size(), 44 + 4 * c.start.size());
  }
}

TEST(AudioFiles, InfoNamesAudioFilesAndNeverCallsThemStreams) {
  for (const Container& c : Containers()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::WriteFile(dir.File("in"), c.start);
    const ToolRun run = RunTool("info in", dir.path());
    EXPECT_EQ(run.output.find("ADPCM68 stream"), std::string::npos) << run.output;
  }
  test::TempDir dir;
  test::WriteFile(dir.File("in.m4a"), Containers()[7].start);
  const ToolRun run = RunTool("info in.m4a", dir.path());
  EXPECT_NE(run.output.find("ffmpeg -i FILE -f wav - | adpcm68 encode --convert -"),
            std::string::npos)
      << run.output;
}

// The samples the readers give for a file, as 16-bit mono.
std::vector<int16_t> ReadMono16(const std::string& path) {
  AudioReader reader;
  AudioReader::Options options;
  options.stage = AudioReader::Stage::Mono16;
  PCMConversion report;
  int systemError = 0;
  EXPECT_EQ(reader.Open(ConvertSource::File(path.c_str()), options, report, systemError),
            ConvertStatus::Done)
      << report.refusal;
  std::vector<int16_t> samples;
  for (;;) {
    const uint8_t* data = nullptr;
    size_t frames = 0;
    EXPECT_EQ(reader.Read(data, frames, report, systemError), ConvertStatus::Done);
    if (frames == 0) break;
    for (size_t i = 0; i < frames; ++i)
      samples.push_back(static_cast<int16_t>(ReadU16LE(data + 2 * i)));
  }
  return samples;
}

TEST(AudioFiles, DecodeWritesAFLACWithTheWAVsSamplesThatEncodesAsTheWAVDoes) {
  if (!FLACWriter::Available()) GTEST_SKIP() << "built without libsndfile";
  test::TempDir dir;
  // Longer than a buffer of the reader's, so that FLAC frames follow each
  // other: a tone with a little noise, which FLAC compresses.
  std::vector<int16_t> samples = test::RandomSamples(300000, 7);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(12000 * std::sin(i * 0.031) + samples[i] / 256);
  test::WriteFile(dir.File("in.wav"), test::SimpleWAV(samples));
  ASSERT_EQ(RunTool("encode -q in.wav -o s.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(RunTool("decode -q s.adpcm68 -o d.wav", dir.path()).exitCode, 0);
  const ToolRun flac = RunTool("decode -q s.adpcm68 -o d.flac", dir.path());
  ASSERT_EQ(flac.exitCode, 0) << flac.output;
  const Bytes wav = test::ReadFile(dir.File("d.wav"));
  const Bytes flacBytes = test::ReadFile(dir.File("d.flac"));
  ASSERT_GE(flacBytes.size(), 4u);
  EXPECT_EQ(std::string(flacBytes.begin(), flacBytes.begin() + 4), "fLaC");
  EXPECT_LT(flacBytes.size(), wav.size());
  EXPECT_EQ(ReadMono16(dir.File("d.flac")), test::SamplesAt(wav, 44));
  // --format chooses whatever the name; a batch's names follow it.
  ASSERT_EQ(RunTool("decode -q --format flac s.adpcm68 -o other.wav", dir.path()).exitCode, 0);
  EXPECT_EQ(test::ReadFile(dir.File("other.wav")), flacBytes);
  ASSERT_EQ(RunTool("decode -q --format flac --output-dir . s.adpcm68 -f", dir.path()).exitCode, 0);
  EXPECT_EQ(test::ReadFile(dir.File("s.flac")), flacBytes);
  // A rate past what FLAC can state is a usage error that writes nothing.
  const ToolRun tooHigh = RunTool("decode -q --rate 700000 s.adpcm68 -o high.flac", dir.path());
  EXPECT_EQ(tooHigh.exitCode, 1) << tooHigh.output;
  EXPECT_NE(tooHigh.output.find("a FLAC file holds rates up to 655350 Hz"), std::string::npos);
  EXPECT_FALSE(test::Exists(dir.File("high.flac")));
  // A 16-bit mono 44100 Hz FLAC needs no --convert, from a file or a pipe.
  const Bytes stream = test::ReadFile(dir.File("s.adpcm68"));
  ASSERT_EQ(RunTool("encode -q d.wav -o w.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(RunTool("encode -q d.flac -o f.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(Shell("cat d.flac | TOOL encode -q - -o p.adpcm68", dir.path()).exitCode, 0);
  EXPECT_EQ(test::ReadFile(dir.File("f.adpcm68")), test::ReadFile(dir.File("w.adpcm68")));
  EXPECT_EQ(test::ReadFile(dir.File("p.adpcm68")), test::ReadFile(dir.File("w.adpcm68")));
  EXPECT_EQ(test::ReadFile(dir.File("w.adpcm68")), stream);
}

int FFmpeg(const std::string& arguments, const std::string& directory) {
  return RunShell("ffmpeg -hide_banner -loglevel error -y " + arguments, directory).exitCode;
}

// A stereo 48 kHz WAV of two tones and noise, as a phone or a DAW would
// give it.
Bytes StereoSource() {
  std::vector<int16_t> frames;
  const std::vector<int16_t> noise = test::RandomSamples(96000, 3);
  for (size_t i = 0; i < 48000; ++i) {
    frames.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.0575) + noise[2 * i] / 64));
    frames.push_back(static_cast<int16_t>(7000 * std::sin(i * 0.0913) + noise[2 * i + 1] / 64));
  }
  test::FormatFields fields;
  fields.channels = 2;
  fields.rate = 48000;
  return test::SimpleWAV(frames, fields);
}

double SNR(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  const size_t count = std::min(reference.size(), test.size());
  double signal = 0, error = 0;
  for (size_t i = 0; i < count; ++i) {
    const double wanted = reference[i];
    signal += wanted * wanted;
    error += (wanted - test[i]) * (wanted - test[i]);
  }
  return 10 * std::log10(signal / std::max(error, 1.0));
}

TEST(AudioFiles, EachFormatEncodesAsTheFFmpegPipeDoes) {
  if (!SoundFileReader::Available()) GTEST_SKIP() << "built without libsndfile";
  if (!HaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), StereoSource());
  struct Format {
    const char* file;
    const char* options;
    bool lossless;
  };
  for (const Format& f :
       {Format{"x.flac", "", true}, Format{"x.aiff", "", true}, Format{"x.w64", "", true},
        Format{"x.caf", "", true}, Format{"x.au", "", true},
        Format{"x.rf64", "-f wav -rf64 always", true}, Format{"x.mp3", "", false},
        Format{"x.mp3", "-id3v2_version 0", false}, Format{"x.ogg", "-c:a libvorbis", false},
        Format{"x.opus", "-c:a libopus", false}}) {
    SCOPED_TRACE(std::string(f.file) + " " + f.options);
    if (FFmpeg("-i in.wav " + std::string(f.options) + " " + f.file, dir.path()) != 0) {
      ADD_FAILURE() << "ffmpeg cannot write " << f.file;
      continue;
    }
    const std::string file = f.file;
    ASSERT_EQ(RunTool("encode -qf --convert " + file + " -o file.adpcm68", dir.path()).exitCode, 0);
    ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + file +
                        " -f wav - | TOOL encode -qf --convert - "
                        "-o ffmpeg.adpcm68",
                    dir.path())
                  .exitCode,
              0);
    ASSERT_EQ(Shell("cat " + file + " | TOOL encode -qf --convert - -o pipe.adpcm68", dir.path())
                  .exitCode,
              0);
    const Bytes fromFile = test::ReadFile(dir.File("file.adpcm68"));
    EXPECT_EQ(test::ReadFile(dir.File("pipe.adpcm68")), fromFile);
    if (f.lossless) {
      EXPECT_EQ(test::ReadFile(dir.File("ffmpeg.adpcm68")), fromFile);
      // compare --convert takes the file as encode --convert read it.
      ASSERT_EQ(RunTool("decode -qf file.adpcm68 -o a.wav", dir.path()).exitCode, 0);
      const ToolRun compared = RunTool("compare --convert " + file + " a.wav", dir.path());
      EXPECT_EQ(compared.exitCode, 0) << compared.output;
      EXPECT_NE(compared.output.find("SNR"), std::string::npos) << compared.output;
    } else {
      // The decoders differ a little; the sound is the same.
      ASSERT_EQ(RunTool("decode -qf file.adpcm68 -o a.wav", dir.path()).exitCode, 0);
      ASSERT_EQ(RunTool("decode -qf ffmpeg.adpcm68 -o b.wav", dir.path()).exitCode, 0);
      EXPECT_GT(SNR(test::SamplesAt(test::ReadFile(dir.File("a.wav")), 44),
                    test::SamplesAt(test::ReadFile(dir.File("b.wav")), 44)),
                30);
    }
    // Without --convert, a stereo 48 kHz file is refused, naming it.
    const ToolRun refused = RunTool("encode " + file + " -o no.adpcm68", dir.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("--convert"), std::string::npos) << refused.output;
    EXPECT_FALSE(test::Exists(dir.File("no.adpcm68")));
  }
}

// info reads the start of a long file, and gives the whole file's length:
// a pipe's header in a sparse 5 GiB file, and a 2 GiB stream.
TEST(AudioFiles, InfoOfALongFileGivesItsWholeLength) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "files past 4 GiB";
  test::TempDir dir;
  Bytes header = test::SimpleWAV({});
  test::SetU32At(header, 4, UINT32_MAX);
  test::SetU32At(header, 40, UINT32_MAX);
  test::WriteFile(dir.File("long.wav"), header);
  std::filesystem::resize_file(dir.File("long.wav"), 44 + (uint64_t{5} << 30));
  test::WriteFile(dir.File("long.adpcm68"), {});
  std::filesystem::resize_file(dir.File("long.adpcm68"), uint64_t{2} << 30);
  ToolRun run = RunTool("info long.wav", dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* line : {"long.wav: WAV file, 5368709164 bytes\n", "(2684354560 samples)\n",
                           "encode: accepted: 1342177280 bytes"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
  run = RunTool("info long.adpcm68", dir.path());
  EXPECT_NE(run.output.find("long.adpcm68: ADPCM68 stream, 2147483648 bytes: 4294967296 samples"),
            std::string::npos)
      << run.output;
}

// An RF64 file whose 'LIST' chunk runs past its end: libsndfile's parser
// would go round for ever on it; it is refused at once, from a file and a
// pipe, by encode and by info.
TEST(AudioFiles, AChunkPastTheEndIsRefusedNotFollowedForEver) {
  if (!SoundFileReader::Available()) GTEST_SKIP() << "built without libsndfile";
  for (const char* form : {"RF64", "RIFX"}) {
    SCOPED_TRACE(form);
    test::TempDir dir;
    Bytes file;
    test::AppendId(file, form);
    test::AppendU32(file, 0x4F);
    test::AppendId(file, "WAVE");
    test::AppendId(file, "LIST");
    test::AppendU32(file, UINT32_MAX);  // the same in either byte order
    file.resize(file.size() + 120, 0xFF);
    test::WriteFile(dir.File("list.wav"), file);
    for (const char* line : {"timeout 20 TOOL encode --convert list.wav -o out.adpcm68",
                             "cat list.wav | timeout 20 TOOL encode --convert - -o out.adpcm68"}) {
      SCOPED_TRACE(line);
      const ToolRun run = Shell(line, dir.path());
      EXPECT_EQ(run.exitCode, 2) << run.output;
      EXPECT_NE(run.output.find("a chunk before its data runs past the end of the file"),
                std::string::npos)
          << run.output;
      EXPECT_FALSE(test::Exists(dir.File("out.adpcm68")));
    }
    const ToolRun info = Shell("timeout 20 TOOL info list.wav", dir.path());
    EXPECT_EQ(info.exitCode, 0) << info.output;
  }
}

void AppendU16BE(Bytes& bytes, uint32_t value) {
  bytes.push_back(static_cast<uint8_t>(value >> 8));
  bytes.push_back(static_cast<uint8_t>(value));
}

void AppendU32BE(Bytes& bytes, uint32_t value) {
  AppendU16BE(bytes, value >> 16);
  AppendU16BE(bytes, value & 0xFFFF);
}

// 16-bit mono AIFF at 44100 Hz holding `count` samples, with a true size.
Bytes AIFFOf(size_t count) {
  Bytes bytes;
  test::AppendId(bytes, "FORM");
  AppendU32BE(bytes, static_cast<uint32_t>(4 + 26 + 16 + 2 * count));
  test::AppendId(bytes, "AIFF");
  test::AppendId(bytes, "COMM");
  AppendU32BE(bytes, 18);
  AppendU16BE(bytes, 1);
  AppendU32BE(bytes, static_cast<uint32_t>(count));
  AppendU16BE(bytes, 16);
  const Bytes rate{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};  // 44100 as an 80-bit float
  bytes.insert(bytes.end(), rate.begin(), rate.end());
  test::AppendId(bytes, "SSND");
  AppendU32BE(bytes, static_cast<uint32_t>(8 + 2 * count));
  AppendU32BE(bytes, 0);
  AppendU32BE(bytes, 0);
  for (size_t i = 0; i < count; ++i) AppendU16BE(bytes, static_cast<uint32_t>(i * 37) & 0xFFFF);
  return bytes;
}

// 16-bit mono AU at 44100 Hz holding `count` samples.
Bytes AUOf(size_t count) {
  Bytes bytes;
  test::AppendId(bytes, ".snd");
  for (const uint32_t field : {24u, static_cast<uint32_t>(2 * count), 3u, 44100u, 1u, 0u})
    AppendU32BE(bytes, field);
  for (size_t i = 0; i < count; ++i) AppendU16BE(bytes, static_cast<uint32_t>(i * 37) & 0xFFFF);
  return bytes;
}

// A file cut short of the length its header states, by a crash or a copy
// that stopped, is refused by name and length, from a file and from a
// pipe, as a WAV file is, and nothing is written; whole, the same file
// encodes.
TEST(AudioFiles, AFileCutShortOfItsStatedLengthIsRefusedAsAWAVFileIs) {
  if (!SoundFileReader::Available()) GTEST_SKIP() << "built without libsndfile";
  test::TempDir dir;
  constexpr size_t Count = 30000;
  test::WriteFile(dir.File("s.wav"), test::SimpleWAV(test::RandomSamples(Count, 7)));
  ASSERT_EQ(RunTool("encode -q s.wav -o s.adpcm68", dir.path()).exitCode, 0);
  ASSERT_EQ(RunTool("decode -q s.adpcm68 -o s.flac", dir.path()).exitCode, 0);
  struct Case {
    const char* name;
    Bytes whole;
    const char* said;
  };
  for (const Case& c :
       {Case{"flac", test::ReadFile(dir.File("s.flac")),
             "a FLAC file: cut short: its header states 30000 samples but only "},
        Case{"aiff", AIFFOf(Count), "an AIFF file: the 'SSND' chunk claims 60008 bytes but only "},
        Case{"au", AUOf(Count), "an AU file: its header claims 60000 bytes but only "}}) {
    SCOPED_TRACE(c.name);
    const std::string whole = std::string("whole.") + c.name;
    const std::string cut = std::string("cut.") + c.name;
    test::WriteFile(dir.File(whole), c.whole);
    test::WriteFile(dir.File(cut), Bytes(c.whole.begin(), c.whole.begin() + c.whole.size() / 2));
    const ToolRun encoded = RunTool("encode -q -f " + whole + " -o whole.adpcm68", dir.path());
    EXPECT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_EQ(test::ReadFile(dir.File("whole.adpcm68")).size(), Count / 2);
    for (const std::string& line : {"TOOL encode -q " + cut + " -o out.adpcm68",
                                    "cat " + cut + " | TOOL encode -q - -o out.adpcm68"}) {
      SCOPED_TRACE(line);
      const ToolRun run = Shell(line, dir.path());
      EXPECT_EQ(run.exitCode, 2) << run.output;
      EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
      EXPECT_FALSE(test::Exists(dir.File("out.adpcm68")));
    }
  }
}

// WAV files of the encodings the WAV reader leaves to the sound-file
// reader: refused without --convert, naming it, and taken with it; the
// table-driven ones (A-law, µ-law) and MS ADPCM as FFmpeg decodes them.
TEST(AudioFiles, WAVEncodingsEncodeWithConvert) {
  if (!SoundFileReader::Available()) GTEST_SKIP() << "built without libsndfile";
  if (!HaveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  test::TempDir dir;
  test::WriteFile(dir.File("in.wav"), StereoSource());
  struct Encoding {
    const char* codec;
    bool asFFmpeg;
  };
  for (const Encoding& e :
       {Encoding{"pcm_alaw", true}, Encoding{"pcm_mulaw", true}, Encoding{"adpcm_ms", true},
        Encoding{"adpcm_ima_wav", false}, Encoding{"gsm_ms", false}}) {
    SCOPED_TRACE(e.codec);
    const std::string file = std::string(e.codec) + ".wav";
    ASSERT_EQ(
        FFmpeg("-i in.wav -ac 1 -ar 8000 -c:a " + std::string(e.codec) + " " + file, dir.path()),
        0);
    const ToolRun refused = RunTool("encode " + file + " -o no.adpcm68", dir.path());
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("(encode --convert takes it)"), std::string::npos)
        << refused.output;
    const ToolRun taken = RunTool("encode -qf --convert " + file + " -o file.adpcm68", dir.path());
    ASSERT_EQ(taken.exitCode, 0) << taken.output;
    EXPECT_GT(test::ReadFile(dir.File("file.adpcm68")).size(), 10000u);
    if (!e.asFFmpeg) continue;
    ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + file +
                        " -f wav - | TOOL encode -qf --convert - -o ffmpeg.adpcm68",
                    dir.path())
                  .exitCode,
              0);
    EXPECT_EQ(test::ReadFile(dir.File("ffmpeg.adpcm68")), test::ReadFile(dir.File("file.adpcm68")));
  }
}

}  // namespace
}  // namespace adpcm68
