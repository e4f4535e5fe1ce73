// SPDX-License-Identifier: MIT
// The conversions in small buffers against one buffer that holds the whole
// input: the same bytes for every input, buffer size and thread count, and
// the same refusals, from files, pipes and memory; the searching encoder's
// bytes whatever the buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "adpcm68/codec.hpp"
#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

struct Input {
  const char* name;
  Bytes wav;
};

Bytes Odd(Bytes bytes) {
  bytes.push_back(0x5A);
  return bytes;
}

// An extensible 16-bit mono format chunk whose body straddles the end of a
// first buffer of `buffer` bytes, 20 of its 40 bytes inside: a data chunk
// first, a JUNK chunk to put the format body there, and a chunk after. Only
// the whole file holds the subformat.
Bytes FormatAcrossBufferEnd(const Bytes& data, size_t buffer) {
  Bytes format = test::FormatBody({0xFFFE, 1, 44100, 16});
  test::AppendU16(format, 22);
  test::AppendU16(format, 16);
  test::AppendU32(format, 0);
  test::AppendU16(format, 1);
  const Bytes tail{0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  format.insert(format.end(), tail.begin(), tail.end());
  const size_t formatBody = buffer - 20;
  const size_t junk = formatBody - (12 + 8 + data.size() + 8 + 8);
  return test::BuildWAV(
      {{"data", data}, {"JUNK", Bytes(junk, 0)}, {"fmt ", format}, {"LIST", Bytes(30, 1)}});
}

// A RIFF/WAVE start whose RIFF size leaves no room for a chunk, whatever
// follows it.
Bytes NoChunks(size_t size) {
  Bytes bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  bytes.resize(size, 0x33);
  return bytes;
}

std::vector<Input> Inputs() {
  const auto speech = bench::Generate(bench::Signal::Speech, 30001);  // odd
  const auto noise = bench::Generate(bench::Signal::PinkNoise, 40000);
  const Bytes speechBytes = test::SampleBytes(speech);
  Bytes claimsMore = test::SimpleWAV(noise);
  test::SetU32At(claimsMore, 40, 80000 + 64);
  return {
      {"odd sample count", test::SimpleWAV(speech)},
      {"even, loud", test::SimpleWAV(noise)},
      {"odd data size", test::BuildWAV({{"fmt ", test::FormatBody()}, {"data", Odd(speechBytes)}})},
      // An odd-sized chunk first: the samples start at an odd offset.
      {"samples at an odd offset", test::BuildWAV({{"LIST", Bytes(333, 7)},
                                                   {"fmt ", test::FormatBody()},
                                                   {"data", speechBytes},
                                                   {"note", Bytes(10, 1)}})},
      {"data before fmt", test::BuildWAV({{"data", speechBytes}, {"fmt ", test::FormatBody()}})},
      {"data claims more than the file holds", claimsMore},
      {"stereo", test::SimpleWAV(noise, test::FormatFields{1, 2, 44100, 16})},
      {"no samples", test::SimpleWAV({})},
      {"not a WAV file", Bytes(70000, 0x33)},
      {"RIFF size 4", NoChunks(70000)},
      {"an extensible format chunk across the first buffer's end",
       FormatAcrossBufferEnd(test::SampleBytes(test::RandomSamples(2000, 9)), 10002)},
  };
}

// Buffer sizes in bytes: a single sample pair, sizes that are not a
// multiple of four (a buffer edge would fall on an odd sample), and sizes
// whose buffers each hold several of the parallel coders' chunks, with
// edges inside the whole-file coding's chunks.
const size_t Windows[] = {4, 6, 4098, 10002, 30000, 70000, 1 << 20};
const unsigned Threads[] = {1, 3};

// What the tool's messages and hints are made of. A pipe's size is known
// only to a conversion that reads it to its end.
void ExpectSameLayout(const WAVLayout& whole, const WAVLayout& buffered, bool sized) {
  EXPECT_EQ(static_cast<int>(buffered.status), static_cast<int>(whole.status));
  EXPECT_EQ(static_cast<int>(buffered.walk), static_cast<int>(whole.walk));
  EXPECT_EQ(buffered.passedOddChunk, whole.passedOddChunk);
  if (sized) {
    EXPECT_EQ(buffered.fileSize, whole.fileSize);
  }
  EXPECT_EQ(buffered.riffSize, whole.riffSize);
  EXPECT_EQ(buffered.formatOffset, whole.formatOffset);
  EXPECT_EQ(buffered.formatSize, whole.formatSize);
  EXPECT_EQ(buffered.hasFormatFields, whole.hasFormatFields);
  EXPECT_EQ(buffered.formatTag, whole.formatTag);
  EXPECT_EQ(buffered.channels, whole.channels);
  EXPECT_EQ(buffered.sampleRate, whole.sampleRate);
  EXPECT_EQ(buffered.bitsPerSample, whole.bitsPerSample);
  EXPECT_EQ(buffered.hasSubformat, whole.hasSubformat);
  EXPECT_EQ(buffered.subformatTag, whole.subformatTag);
  EXPECT_EQ(buffered.validBits, whole.validBits);
  EXPECT_EQ(buffered.dataOffset, whole.dataOffset);
  EXPECT_EQ(buffered.dataSize, whole.dataSize);
}

// Both conversions write the same bytes, or both refuse for one reason.
void ExpectSameAsWholeFile(const ConvertResult& whole, const std::string& wholeOut,
                           const ConvertResult& buffered, const std::string& bufferedOut,
                           bool sized = true) {
  ASSERT_EQ(static_cast<int>(buffered.status), static_cast<int>(whole.status));
  ExpectSameLayout(whole.wav, buffered.wav, sized);
  EXPECT_EQ(buffered.bytesWritten, whole.bytesWritten);
  if (whole.status == ConvertStatus::Done) {
    EXPECT_EQ(test::ReadFile(bufferedOut), test::ReadFile(wholeOut));
    EXPECT_EQ(whole.bytesWritten, test::ReadFile(wholeOut).size());
  } else {
    EXPECT_FALSE(test::Exists(bufferedOut)) << "a refused input leaves no file";
  }
}

TEST(BufferedConversion, EncodesAsTheWholeFileDoesForEveryBuffer) {
  test::TempDir dir;
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    test::WriteFile(dir.File("in.wav"), input.wav);
    std::filesystem::remove(dir.File("whole.adpcm68"));
    const ConvertResult whole = EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                                          ConvertSink::File(dir.File("whole.adpcm68").c_str()));
    for (size_t buffer : Windows) {
      for (unsigned threads : Threads) {
        SCOPED_TRACE(std::to_string(buffer) + " bytes, " + std::to_string(threads) + " threads");
        ConvertOptions options;
        options.threads = threads;
        std::filesystem::remove(dir.File("out.adpcm68"));
        const ConvertResult buffered = EncodeWAV(ConvertSource::Named(dir.File("in.wav")),
                                                 ConvertSink::Named(dir.File("out.adpcm68")),
                                                 test::WithBuffer(options, buffer));
        ExpectSameAsWholeFile(whole, dir.File("whole.adpcm68"), buffered, dir.File("out.adpcm68"));
      }
    }
  }
}

TEST(BufferedConversion, DecodesAsTheWholeFileDoesForEveryBuffer) {
  test::TempDir dir;
  Bytes stream(30001);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 73 + (i >> 7));
  for (size_t length : {size_t{0}, size_t{1}, size_t{2047}, stream.size()}) {
    test::WriteFile(dir.File("in.adpcm68"), Bytes(stream.begin(), stream.begin() + length));
    ConvertOptions options;
    options.sampleRate = 8000;
    std::filesystem::remove(dir.File("whole.wav"));
    const ConvertResult whole =
        DecodeADPCM68(ConvertSource::File(dir.File("in.adpcm68").c_str()),
                      ConvertSink::File(dir.File("whole.wav").c_str()), options);
    for (size_t buffer : Windows) {
      for (unsigned threads : Threads) {
        SCOPED_TRACE(std::to_string(length) + " stream bytes, buffer " + std::to_string(buffer) +
                     ", " + std::to_string(threads) + " threads");
        options.threads = threads;
        std::filesystem::remove(dir.File("out.wav"));
        const ConvertResult buffered = DecodeADPCM68(ConvertSource::Named(dir.File("in.adpcm68")),
                                                     ConvertSink::Named(dir.File("out.wav")),
                                                     test::WithBuffer(options, buffer));
        ExpectSameAsWholeFile(whole, dir.File("whole.wav"), buffered, dir.File("out.wav"));
      }
    }
  }
}

// Memory at either end goes through the code files go through: the same
// bytes and the same refusals, which leave a memory target as it was.
TEST(BufferedConversion, MemoryAtEitherEndGivesTheFileBytes) {
  test::TempDir dir;
  const std::string wav = dir.File("in.wav"), stream = dir.File("file.adpcm68");
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    test::WriteFile(wav, input.wav);
    std::filesystem::remove(stream);
    const ConvertResult file =
        EncodeWAV(ConvertSource::File(wav.c_str()), ConvertSink::File(stream.c_str()));
    Bytes encoded{1, 2, 3};
    const ConvertResult memory = EncodeWAV(
        ConvertSource::Memory(input.wav.data(), input.wav.size()), ConvertSink::Memory(encoded));
    ASSERT_EQ(static_cast<int>(memory.status), static_cast<int>(file.status));
    EXPECT_EQ(static_cast<int>(memory.wav.status), static_cast<int>(file.wav.status));
    if (file.status != ConvertStatus::Done) {
      EXPECT_EQ(encoded, Bytes({1, 2, 3}));
      continue;
    }
    EXPECT_EQ(memory.bytesWritten, encoded.size());
    EXPECT_EQ(encoded, test::ReadFile(stream));
    EXPECT_EQ(encoded.size(), StreamBytesOf(file.wav));

    // Back again, from the stream file into memory and from memory into a file.
    ConvertOptions options;
    options.sampleRate = 22050;
    Bytes decoded;
    const ConvertResult fromFile =
        DecodeADPCM68(ConvertSource::File(stream.c_str()), ConvertSink::Memory(decoded), options);
    const std::string back = dir.File("back.wav");
    std::filesystem::remove(back);
    const ConvertResult fromMemory =
        DecodeADPCM68(ConvertSource::Memory(encoded.data(), encoded.size()),
                      ConvertSink::File(back.c_str()), options);
    ASSERT_EQ(static_cast<int>(fromFile.status), static_cast<int>(ConvertStatus::Done));
    ASSERT_EQ(static_cast<int>(fromMemory.status), static_cast<int>(ConvertStatus::Done));
    EXPECT_EQ(decoded, test::ReadFile(back));
    EXPECT_EQ(decoded.size(), WAVHeaderSize + 4 * encoded.size());
    EXPECT_EQ(fromMemory.bytesWritten, decoded.size());
    EXPECT_EQ(test::U32At(decoded, 24), 22050u);
  }
}

// A pipe's length is not known before its end: fed in uneven pieces, the
// conversions still write the whole-file bytes, the decoder's header put
// right at the end because the output file can seek.
class Pipe {
 public:
  explicit Pipe(const Bytes& bytes) {
    // A refused input is not read to its end: the writer sees EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) return;
    read_ = ends[0];
    writer_ = std::thread([bytes, end = ends[1]] {
      size_t piece = 1;
      for (size_t at = 0; at < bytes.size(); at += piece, piece = piece * 3 % 9973 + 1)
        if (write(end, bytes.data() + at, std::min(piece, bytes.size() - at)) < 0) break;
      close(end);
    });
  }
  ~Pipe() {
    if (read_ >= 0) close(read_);
    if (writer_.joinable()) writer_.join();
  }
  std::string Path() const { return "/dev/fd/" + std::to_string(read_); }

 private:
  int read_ = -1;
  std::thread writer_;
};

TEST(BufferedConversion, FromAPipeWritesTheWholeFileBytes) {
  test::TempDir dir;
  for (const Input& input : Inputs()) {
    SCOPED_TRACE(input.name);
    test::WriteFile(dir.File("in.wav"), input.wav);
    std::filesystem::remove(dir.File("whole.adpcm68"));
    std::filesystem::remove(dir.File("out.adpcm68"));
    const ConvertResult whole = EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                                          ConvertSink::File(dir.File("whole.adpcm68").c_str()));
    ConvertOptions options;
    options.threads = 3;
    Pipe pipe(input.wav);
    const ConvertResult buffered =
        EncodeWAV(ConvertSource::Named(pipe.Path()), ConvertSink::Named(dir.File("out.adpcm68")),
                  test::WithBuffer(options, 10002));
    ExpectSameAsWholeFile(whole, dir.File("whole.adpcm68"), buffered, dir.File("out.adpcm68"),
                          false);
  }
  const Bytes stream = test::RandomSamples(20001, 5).size()
                           ? test::SampleBytes(test::RandomSamples(20001, 5))
                           : Bytes();
  test::WriteFile(dir.File("in.adpcm68"), stream);
  const ConvertResult whole = DecodeADPCM68(ConvertSource::File(dir.File("in.adpcm68").c_str()),
                                            ConvertSink::File(dir.File("whole.wav").c_str()));
  Pipe pipe(stream);
  const ConvertResult buffered =
      DecodeADPCM68(ConvertSource::Named(pipe.Path()), ConvertSink::Named(dir.File("out.wav")),
                    test::WithBuffer(ConvertOptions{}, 30000));
  ExpectSameAsWholeFile(whole, dir.File("whole.wav"), buffered, dir.File("out.wav"));
}

// A header written for a pipe (data size 0xFFFFFFFF, or 0 under a RIFF size
// of 0 or 0xFFFFFFFF, or arecord's 2 GiB under the RIFF size that ends with
// it) means "to the end of the input" where asked, from
// memory, a file or a pipe, whole or a buffer at a time, greedy or
// searching: the bytes of the finished file. Not asked (the exports), the
// sizes are taken as written: a data size past the end is refused, and an
// empty data chunk stays empty whatever the RIFF size.
TEST(StreamedWAV, RunsToTheEndOfTheInputOnlyWhereAsked) {
  test::TempDir dir;
  const auto samples = test::RandomSamples(30001, 21);
  const Bytes finished = test::SimpleWAV(samples);
  struct Header {
    const char* name;
    uint32_t riffSize;
    uint32_t dataSize;
    bool streamed;
  };
  const uint32_t real = static_cast<uint32_t>(finished.size() - 8);
  const Header headers[] = {
      {"data 0xFFFFFFFF under the true RIFF size", real, UINT32_MAX, true},
      {"both 0xFFFFFFFF", UINT32_MAX, UINT32_MAX, true},
      {"data 0 under RIFF 0", 0, 0, true},
      {"data 0 under RIFF 0xFFFFFFFF", UINT32_MAX, 0, true},
      {"data 0 under the true RIFF size", real, 0, false},
      {"arecord's data 0x80000000 under RIFF 0x80000024", 0x80000024u, 0x80000000u, true},
      {"data 0x80000000 under the true RIFF size", real, 0x80000000u, false},
      {"SoX's data 0x7FFFF000 under RIFF 0x7FFFF024", 0x7FFFF024u, 0x7FFFF000u, true},
      {"data 0x7FFFF000 under the true RIFF size", real, 0x7FFFF000u, false},
  };
  for (int quality : {0, 1}) {
    ConvertOptions plain;
    plain.quality = quality;
    Bytes expected;
    ASSERT_EQ(static_cast<int>(EncodeWAV(ConvertSource::Memory(finished.data(), finished.size()),
                                         ConvertSink::Memory(expected), plain)
                                   .status),
              static_cast<int>(ConvertStatus::Done));
    ASSERT_EQ(expected.size(), samples.size() / 2);
    for (const Header& header : headers) {
      Bytes wav = finished;
      test::SetU32At(wav, 4, header.riffSize);
      test::SetU32At(wav, 40, header.dataSize);
      test::WriteFile(dir.File("in.wav"), wav);
      for (bool asked : {true, false}) {
        for (size_t buffer : {size_t{10002}, size_t{0}}) {
          for (const char* from : {"memory", "file", "pipe"}) {
            SCOPED_TRACE(std::string(header.name) + ", " + from + ", buffer " +
                         std::to_string(buffer) + ", quality " + std::to_string(quality) +
                         (asked ? ", asked" : ", not asked"));
            ConvertOptions options = plain;
            options.pipeHeaders = asked;
            options.bufferBytes = buffer;
            std::unique_ptr<Pipe> pipe;
            if (std::string(from) == "pipe") pipe.reset(new Pipe(wav));
            const std::string path = pipe ? pipe->Path() : dir.File("in.wav");
            const ConvertSource source = std::string(from) == "memory"
                                             ? ConvertSource::Memory(wav.data(), wav.size())
                                             : ConvertSource::File(path.c_str());
            Bytes out;
            const ConvertResult result = EncodeWAV(source, ConvertSink::Memory(out), options);
            if (asked && header.streamed) {
              ASSERT_EQ(static_cast<int>(result.status), static_cast<int>(ConvertStatus::Done));
              EXPECT_TRUE(result.wav.pipeHeader);
              EXPECT_EQ(result.wav.dataSize, samples.size() * 2);
              EXPECT_EQ(out, expected);
            } else if (header.dataSize == 0) {
              ASSERT_EQ(static_cast<int>(result.status), static_cast<int>(ConvertStatus::Done));
              EXPECT_FALSE(result.wav.pipeHeader);
              EXPECT_TRUE(out.empty());
            } else {
              EXPECT_EQ(static_cast<int>(result.status), static_cast<int>(ConvertStatus::Rejected));
              EXPECT_EQ(static_cast<int>(result.wav.status),
                        static_cast<int>(WAVStatus::DataPastEnd));
              EXPECT_TRUE(out.empty());
            }
          }
        }
      }
    }
  }
}

// Samples pushed in pieces of any size, odd ones included, give the bytes
// the whole-file encoder gives for a file of them, an odd last sample left
// out; an encoder given up before Finish leaves no file.
TEST(BufferedEncoder, PushedPiecesEncodeAsTheWholeFileDoes) {
  test::TempDir dir;
  const auto speech = bench::Generate(bench::Signal::Speech, 30001);
  for (size_t count : {size_t{0}, size_t{1}, size_t{29999}, speech.size()}) {
    const Bytes samples = test::SampleBytes({speech.begin(), speech.begin() + count});
    const Bytes wav = test::SimpleWAV({speech.begin(), speech.begin() + count});
    Bytes whole;
    ASSERT_EQ(static_cast<int>(EncodeWAV(ConvertSource::Memory(wav.data(), wav.size()),
                                         ConvertSink::Memory(whole))
                                   .status),
              static_cast<int>(ConvertStatus::Done));
    for (size_t buffer : {size_t{4}, size_t{6}, size_t{10002}}) {
      for (size_t piece : {size_t{1}, size_t{4097}, size_t{50000}}) {
        SCOPED_TRACE(std::to_string(count) + " samples, buffer " + std::to_string(buffer) +
                     ", pieces of " + std::to_string(piece));
        ConvertOptions options;
        options.threads = 3;
        BufferedEncoder encoder(test::WithBuffer(options, buffer));
        Bytes encoded;
        int systemError = 0;
        ASSERT_EQ(static_cast<int>(encoder.Open(ConvertSink::Memory(encoded), systemError)),
                  static_cast<int>(ConvertStatus::Done));
        for (size_t at = 0; at < count; at += piece)
          ASSERT_TRUE(encoder.Push(samples.data() + 2 * at, std::min(piece, count - at)));
        const ConvertResult result = encoder.Finish();
        ASSERT_EQ(static_cast<int>(result.status), static_cast<int>(ConvertStatus::Done));
        EXPECT_EQ(result.bytesWritten, whole.size());
        EXPECT_EQ(encoded, whole);
      }
    }
  }
  const std::string out = dir.File("out.adpcm68");
  {
    BufferedEncoder encoder(test::WithBuffer(ConvertOptions{}, 4));
    int systemError = 0;
    ASSERT_EQ(static_cast<int>(encoder.Open(ConvertSink::File(out.c_str()), systemError)),
              static_cast<int>(ConvertStatus::Done));
    const Bytes samples = test::SampleBytes(speech);
    EXPECT_TRUE(encoder.Push(samples.data(), speech.size()));
  }
  EXPECT_FALSE(test::Exists(out));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The data chunk a buffer at a time, in whole units, from a file or a
// pipe; a data chunk cut short is refused where the input ends.
TEST(WAVDataReader, HandsOutTheDataChunkInWholeUnits) {
  test::TempDir dir;
  const Bytes data = test::SampleBytes(test::RandomSamples(5001, 3));  // 10002 bytes
  const Bytes wav = test::BuildWAV({{"LIST", Bytes(333, 7)},
                                    {"fmt ", test::FormatBody({1, 3, 8000, 16})},
                                    {"data", data},
                                    {"note", Bytes(10, 1)}});
  Bytes cut(wav.begin(), wav.end() - 10 - 8 - 100);
  test::WriteFile(dir.File("in.wav"), wav);
  test::WriteFile(dir.File("cut.wav"), cut);
  for (const char* name : {"in.wav", "cut.wav"}) {
    for (bool piped : {false, true}) {
      for (size_t unit : {size_t{1}, size_t{6}, size_t{4000}}) {
        SCOPED_TRACE(std::string(name) + (piped ? " piped" : "") + ", units of " +
                     std::to_string(unit));
        std::unique_ptr<Pipe> pipe;
        if (piped) pipe.reset(new Pipe(test::ReadFile(dir.File(name))));
        WAVDataReader reader;
        int systemError = 0;
        ASSERT_EQ(
            static_cast<int>(reader.Open(
                ConvertSource::Named(piped ? pipe->Path() : dir.File(name)), 1000, systemError)),
            static_cast<int>(ConvertStatus::Done));
        ASSERT_TRUE(reader.buffered());
        const bool short_ = name == std::string("cut.wav");
        if (short_ && !piped) {
          EXPECT_EQ(reader.layout().fileSize, cut.size());  // for the caller to refuse
          continue;
        }
        Bytes got;
        const uint8_t* buffer = nullptr;
        size_t size = 0;
        ConvertStatus status;
        while ((status = reader.Next(unit, buffer, size, systemError)) == ConvertStatus::Done &&
               size > 0) {
          got.insert(got.end(), buffer, buffer + size);
          if (got.size() < data.size()) {
            EXPECT_EQ(size % unit, 0u);
          }
        }
        if (short_) {
          EXPECT_EQ(static_cast<int>(status), static_cast<int>(ConvertStatus::Rejected));
          EXPECT_EQ(static_cast<int>(reader.layout().status),
                    static_cast<int>(WAVStatus::DataPastEnd));
          EXPECT_EQ(reader.layout().fileSize, cut.size());
        } else {
          EXPECT_EQ(got, data);
        }
      }
    }
  }
}

// A file that cannot be a WAV file whatever follows its first buffer is
// refused from that buffer, as the whole file would be.
TEST(WAVDataReader, RefusesWhatCannotBeAWAVFileFromItsFirstWindow) {
  test::TempDir dir;
  const Input inputs[] = {{"not RIFF/WAVE", Bytes(70000, 0x33)}, {"RIFF size 4", NoChunks(70000)}};
  for (const Input& input : inputs) {
    test::WriteFile(dir.File("in.wav"), input.wav);
    const WAVLayout whole = ParseWAV(input.wav.data(), input.wav.size());
    for (bool piped : {false, true}) {
      SCOPED_TRACE(std::string(input.name) + (piped ? ", piped" : ""));
      std::unique_ptr<Pipe> pipe;
      if (piped) pipe.reset(new Pipe(input.wav));
      WAVDataReader reader;
      int systemError = 0;
      ASSERT_EQ(
          static_cast<int>(reader.Open(
              ConvertSource::Named(piped ? pipe->Path() : dir.File("in.wav")), 1000, systemError)),
          static_cast<int>(ConvertStatus::Done));
      EXPECT_TRUE(reader.buffered()) << "refused without reading the whole file";
      ExpectSameLayout(whole, reader.layout(), !piped);
    }
  }
}
// The searching encoder takes all the samples at once, whatever the buffer
// and the source, and gives the codec's bytes for the quality asked for.
TEST(BufferedConversion, QualityAboveZeroSearchesTheWholeInput) {
  test::TempDir dir;
  const auto speech = bench::Generate(bench::Signal::Speech, 20001);
  const Bytes wav = test::SimpleWAV(speech);
  test::WriteFile(dir.File("in.wav"), wav);
  Bytes greedy;
  ASSERT_EQ(static_cast<int>(EncodeWAV(ConvertSource::Memory(wav.data(), wav.size()),
                                       ConvertSink::Memory(greedy))
                                 .status),
            static_cast<int>(ConvertStatus::Done));
  for (int quality : {1, 3}) {
    Bytes searched(StreamBytesFor(static_cast<uint32_t>(speech.size())));
    ASSERT_TRUE(codec::EncodeWhole(speech.data(), speech.size(), searched.data(), quality, 2));
    searched.resize(speech.size() / 2);  // the odd last sample is no stream byte
    ASSERT_NE(searched, greedy);
    for (size_t buffer : {size_t{1000}, DefaultBufferBytes}) {
      SCOPED_TRACE("quality " + std::to_string(quality) + ", buffer " + std::to_string(buffer));
      ConvertOptions options = test::WithBuffer(ConvertOptions{}, buffer);
      options.quality = quality;
      options.threads = 2;
      // The search counts what it codes, once: every data byte, no more.
      std::atomic<uint64_t> coded{0};
      options.bytesCoded = &coded;
      Bytes fromMemory;
      ASSERT_EQ(static_cast<int>(EncodeWAV(ConvertSource::Memory(wav.data(), wav.size()),
                                           ConvertSink::Memory(fromMemory), options)
                                     .status),
                static_cast<int>(ConvertStatus::Done));
      EXPECT_EQ(fromMemory, searched);
      EXPECT_EQ(coded.exchange(0), 2 * speech.size());
      std::filesystem::remove(dir.File("out.adpcm68"));
      ASSERT_EQ(
          static_cast<int>(EncodeWAV(ConvertSource::File(dir.File("in.wav").c_str()),
                                     ConvertSink::File(dir.File("out.adpcm68").c_str()), options)
                               .status),
          static_cast<int>(ConvertStatus::Done));
      EXPECT_EQ(test::ReadFile(dir.File("out.adpcm68")), searched);
      EXPECT_EQ(coded.load(), 2 * speech.size());
    }
  }
}

}  // namespace
}  // namespace adpcm68
