// SPDX-License-Identifier: MIT
// Inputs at the largest sizes the formats allow, as sparse files: WAV files
// whose data chunk nearly fills its 32-bit size. Only the first and last
// stretches hold sound; the middle is a hole that reads as silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// Makes a sparse file of `size` bytes, as `truncate -s` does, holding
// `pieces` at their offsets.
bool MakeSparseFile(const std::string& path, uint64_t size,
                    const std::vector<std::pair<uint64_t, Bytes>>& pieces) {
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return false;
  bool written = ftruncate(file, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : pieces)
    written = written && pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                             static_cast<ssize_t>(bytes.size());
  return close(file) == 0 && written;
}

// The whole image of a sparse file in memory, for the life of the object.
// Its data is read; its holes stay untouched anonymous pages, which read as
// zero and take no memory.
class SparseImage {
 public:
  explicit SparseImage(const std::string& path) {
    const int file = open(path.c_str(), O_RDONLY);
    struct stat status {};
    if (file < 0 || fstat(file, &status) != 0) return;
    size_ = static_cast<size_t>(status.st_size);
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<uint8_t*>(mapped);
    bool read = data_ != nullptr;
    for (off_t at = lseek(file, 0, SEEK_DATA); read && at >= 0; at = lseek(file, at, SEEK_DATA)) {
      const off_t end = lseek(file, at, SEEK_HOLE);
      read = end > at && ReadRange(file, at, end);
      at = end;
    }
    close(file);
    if (!read) Release();
  }
  ~SparseImage() { Release(); }
  SparseImage(const SparseImage&) = delete;
  SparseImage& operator=(const SparseImage&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  bool ReadRange(int file, off_t at, off_t end) {
    while (at < end) {
      const ssize_t got = pread(file, data_ + at, static_cast<size_t>(end - at), at);
      if (got <= 0) return false;
      at += got;
    }
    return true;
  }
  void Release() {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
  }
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// "RIFF" with the largest size, a 16-bit mono format and a data chunk of
// `dataSize` bytes.
Bytes HugeWAVHeader(uint32_t dataSize) {
  Bytes header;
  test::AppendId(header, "RIFF");
  test::AppendU32(header, UINT32_MAX);
  test::AppendId(header, "WAVE");
  test::AppendId(header, "fmt ");
  test::AppendU32(header, 16);
  const Bytes format = test::FormatBody();
  header.insert(header.end(), format.begin(), format.end());
  test::AppendId(header, "data");
  test::AppendU32(header, dataSize);
  return header;
}

// Compares `stream` with the serial encoder's bytes for `count` samples,
// piece by piece. Coding silence from the rest state (0, 0) stays in that
// state and gives zero bytes, so a piece inside the silent stretch
// [silenceBegin, silenceEnd) reached in that state must be all zero and is
// not coded again.
void ExpectSerialBytes(const uint8_t* samples, int64_t count, int64_t silenceBegin,
                       int64_t silenceEnd, const uint8_t* stream) {
  constexpr int64_t Piece = 1 << 20;
  const Bytes zero(Piece / 2, 0);
  Bytes expected(Piece / 2);
  ADPCMState state{0, 0};
  for (int64_t k = 0; k < count; k += Piece) {
    const int64_t n = std::min(Piece, count - k);
    const size_t bytes = static_cast<size_t>((n + 1) / 2);
    const uint8_t* actual = stream + k / 2;
    if (k >= silenceBegin && k + n <= silenceEnd && state.predictor == 0 && state.index == 0) {
      ASSERT_EQ(std::memcmp(actual, zero.data(), bytes), 0) << "silence at sample " << k;
      continue;
    }
    ADPCMEncode(&state, samples + 2 * k, static_cast<int32_t>(n), expected.data());
    ASSERT_EQ(std::memcmp(actual, expected.data(), bytes), 0) << "at sample " << k;
  }
}

// Every data size the reader takes is coded, on any number of threads, with
// the serial encoder's bytes: a chunk that ends within one checkpoint of
// 2^31 samples must not step past it.
TEST(HugeInput, LargestDataChunksEncodeAsTheSerialEncoderDoes) {
  constexpr int64_t Sound = 3 << 20;  // samples of sound at each end
  test::TempDir dir;
  // Each size on a thread count whose last chunk has a checkpoint within 256
  // samples of 2^31.
  const std::vector<std::pair<uint32_t, unsigned>> cases = {{0xFFFFFFFEu, 4}, {0xFFFFFF00u, 7}};
  for (const auto& [dataSize, threads] : cases) {
    SCOPED_TRACE(std::to_string(dataSize) + " bytes on " + std::to_string(threads) + " threads");
    const int64_t count = dataSize / 2;
    const Bytes header = HugeWAVHeader(dataSize);
    Bytes head = header;
    const Bytes headSound = test::SampleBytes(test::RandomSamples(Sound, 5));
    head.insert(head.end(), headSound.begin(), headSound.end());
    const uint64_t tailAt = header.size() + 2 * static_cast<uint64_t>(count - Sound);
    ASSERT_TRUE(
        MakeSparseFile(dir.File("huge.wav"), header.size() + uint64_t{dataSize},
                       {{0, head}, {tailAt, test::SampleBytes(test::RandomSamples(Sound, 6))}}));
    const SparseImage wav(dir.File("huge.wav"));
    ASSERT_TRUE(wav.data());
    const WAVLayout layout = ParseWAV(wav.data(), wav.size());
    ASSERT_EQ(layout.status, WAVStatus::Accepted);
    ASSERT_EQ(layout.dataSize, dataSize);
    // The parallel encoder on the whole data chunk at once, as the searching
    // encoder's whole-file path and a caller of the codec may run it.
    std::vector<uint8_t> stream(StreamBytesFor(static_cast<uint32_t>(count)));
    ADPCMState state{0, 0};
    ADPCMEncodeParallel(&state, wav.data() + layout.dataOffset, static_cast<int32_t>(count),
                        stream.data(), threads);
    ExpectSerialBytes(wav.data() + header.size(), count, Sound, count - Sound, stream.data());
  }
}

// A data chunk of nearly 4 GiB from a synthetic source (a FIFO fed silence
// and then sound), encoded a buffer at a time into a FIFO: the positions past
// 2^32 bytes in the reader and the writer, and the parallel encoder's hand
// over from buffer to buffer, with no 4 GiB image in memory. (Under
// ThreadSanitizer the coding of its 2^31 samples took more than six minutes
// on 15 cores, so it is left out there with the other huge inputs.) The stream is all zero bytes
// for the silence (the coder stays at predictor 0, step index 0) and then the serial encoder's
// bytes for the sound.
// What came out of an encode of `header`, `silence` zero bytes and `sound`
// fed through a FIFO, read from a FIFO: the bytes after the silence's
// stream, and how many pieces of that stream were not all zero.
struct ThroughFIFOs {
  ConvertResult result;
  bool fed = false;
  uint64_t received = 0;
  uint64_t nonZeroBefore = 0;
  Bytes tail;
};

ThroughFIFOs EncodeThroughFIFOs(const Bytes& header, uint64_t silence, const Bytes& sound,
                                const ConvertOptions& options) {
  constexpr size_t Piece = size_t{1} << 20;
  ThroughFIFOs run;
  test::TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string out = dir.File("out.adpcm68");
  if (mkfifo(in.c_str(), 0600) != 0 || mkfifo(out.c_str(), 0600) != 0) return run;
  std::thread writer([&] {
    const int file = open(in.c_str(), O_WRONLY);
    if (file < 0) return;
    const Bytes zeros(Piece, 0);
    bool ok = true;
    auto put = [&](const uint8_t* bytes, size_t size) {
      while (ok && size > 0) {
        const ssize_t wrote = write(file, bytes, size);
        ok = wrote > 0;
        bytes += ok ? wrote : 0;
        size -= ok ? static_cast<size_t>(wrote) : 0;
      }
    };
    put(header.data(), header.size());
    for (uint64_t left = silence; ok && left > 0;) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, Piece));
      put(zeros.data(), take);
      left -= take;
    }
    put(sound.data(), sound.size());
    run.fed = ok;
    close(file);
  });
  std::thread reader([&] {
    const int file = open(out.c_str(), O_RDONLY);
    if (file < 0) return;
    const Bytes zeros(Piece, 0);
    Bytes buffer(Piece);
    for (;;) {
      const ssize_t got = read(file, buffer.data(), buffer.size());
      if (got <= 0) break;
      const auto size = static_cast<size_t>(got);
      const size_t zeroPart =
          run.received >= silence / 4
              ? 0
              : static_cast<size_t>(std::min<uint64_t>(size, silence / 4 - run.received));
      if (std::memcmp(buffer.data(), zeros.data(), zeroPart) != 0) ++run.nonZeroBefore;
      run.tail.insert(run.tail.end(), buffer.begin() + static_cast<long>(zeroPart),
                      buffer.begin() + static_cast<long>(size));
      run.received += size;
    }
    close(file);
  });
  run.result = EncodeWAV(ConvertSource::File(in.c_str()), ConvertSink::File(out.c_str()), options);
  writer.join();
  reader.join();
  return run;
}

// The serial encoder's bytes for `sound` from the start state.
Bytes SerialStream(const Bytes& sound) {
  Bytes stream(sound.size() / 4);
  ADPCMState state{0, 0};
  ADPCMEncode(&state, sound.data(), static_cast<int32_t>(sound.size() / 2), stream.data());
  return stream;
}

// A data chunk of nearly 4 GiB from a FIFO is encoded a buffer at a time,
// with the coder's state carried over from buffer to buffer, with no 4 GiB
// image in memory. (Under ThreadSanitizer the coding of its 2^31 samples
// took more than six minutes on 15 cores, so it is left out there with the
// other huge inputs.) The stream is all zero bytes for the silence (the
// coder stays at predictor 0, step index 0) and then the serial encoder's
// bytes for the sound.
TEST(HugeInput, ANearly4GiBDataChunkFromAFIFOEncodesAsTheSerialEncoder) {
  constexpr uint32_t DataSize =
      0xFFFFFFD8u;  // the largest whose RIFF size fits, in whole stream bytes
  const Bytes sound = test::SampleBytes(test::RandomSamples(1 << 16, 9));
  Bytes header(WAVHeaderSize);
  FillWAVHeader(header.data(), DataSize);
  const ThroughFIFOs run = EncodeThroughFIFOs(header, DataSize - sound.size(), sound, {});
  EXPECT_TRUE(run.fed);
  ASSERT_EQ(run.result.status, ConvertStatus::Done);
  EXPECT_EQ(run.result.wav.dataSize, DataSize);
  EXPECT_EQ(run.result.bytesWritten, uint64_t{DataSize} / 4);
  EXPECT_EQ(run.received, uint64_t{DataSize} / 4);
  EXPECT_EQ(run.nonZeroBefore, 0u);
  EXPECT_TRUE(run.tail == SerialStream(sound)) << run.tail.size() << " bytes after the silence";
}

// A stream has no length limit: a pipe's header, which states no length,
// is read to the end of the input however far past 4 GiB that is.
TEST(HugeInput, AStreamedHeaderPast4GiBIsEncodedToTheEnd) {
  constexpr uint64_t Silence = (uint64_t{5} << 30) + 4;
  const Bytes sound = test::SampleBytes(test::RandomSamples(1 << 16, 10));
  Bytes header(WAVHeaderSize);
  FillWAVHeader(header.data(), 0);
  test::SetU32At(header, 4, UINT32_MAX);
  test::SetU32At(header, 40, UINT32_MAX);
  ConvertOptions options;
  options.pipeHeaders = true;
  const ThroughFIFOs run = EncodeThroughFIFOs(header, Silence, sound, options);
  EXPECT_TRUE(run.fed);
  ASSERT_EQ(run.result.status, ConvertStatus::Done);
  EXPECT_TRUE(run.result.wav.pipeHeader);
  EXPECT_EQ(run.result.wav.dataLength, Silence + sound.size());
  EXPECT_EQ(run.result.bytesWritten, (Silence + sound.size()) / 4);
  EXPECT_EQ(run.received, (Silence + sound.size()) / 4);
  EXPECT_EQ(run.nonZeroBefore, 0u);
  EXPECT_TRUE(run.tail == SerialStream(sound)) << run.tail.size() << " bytes after the silence";
}

// The same header in a sparse regular file of 5 GiB: all of it is encoded,
// and the length is the file's.
TEST(HugeInput, AStreamedHeaderInAFilePast4GiBTakesTheFilesLength) {
  constexpr uint64_t DataLength = uint64_t{5} << 30;
  Bytes header(WAVHeaderSize);
  FillWAVHeader(header.data(), 0);
  test::SetU32At(header, 40, UINT32_MAX);
  test::TempDir dir;
  const std::string in = dir.File("in.wav");
  ASSERT_TRUE(MakeSparseFile(in, WAVHeaderSize + DataLength, {{0, header}}));
  ConvertOptions options;
  options.pipeHeaders = true;
  std::vector<uint8_t> stream;
  const ConvertResult result = EncodeWAV(ConvertSource::File(in.c_str()),
                                         ConvertSink::File(dir.File("out").c_str()), options);
  ASSERT_EQ(result.status, ConvertStatus::Done);
  EXPECT_TRUE(result.wav.pipeHeader && result.wav.inputSized);
  EXPECT_EQ(result.wav.dataLength, DataLength);
  EXPECT_EQ(result.bytesWritten, DataLength / 4);
}

}  // namespace
}  // namespace adpcm68
