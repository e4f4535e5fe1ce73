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

}  // namespace
}  // namespace adpcm68
