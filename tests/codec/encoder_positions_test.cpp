// SPDX-License-Identifier: MIT
// The parallel encoder at the positions of the longest inputs and past
// them, on a window: the input and the stream are reserved at their whole
// size (8 GiB and 2 GiB of address space that is never backed) and only
// the window's pages are touched, so the test is quick under every
// sanitizer, ThreadSanitizer included, which cannot afford to code 2^31
// samples.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "codec/codec.h"
#include "codec/codec_testing.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// An anonymous mapping of `size` bytes whose pages take memory only once
// touched; unmapped at the end of the test.
class Reservation {
 public:
  explicit Reservation(size_t size) : size_(size) {
    void* mapped = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<uint8_t*>(mapped);
  }
  ~Reservation() {
    if (data_) munmap(data_, size_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_;
};

constexpr int64_t Window = 1 << 16;
constexpr uint8_t Untouched = 0xA5;

// The chunked encoder on `count` samples from `begin`, at those positions,
// gives the serial encoder's bytes and end state for the same samples, and
// writes nothing outside the window's bytes. The windows end at the last
// position a call takes (INT32_MAX, where the last step goes past it) and
// lie across 2^31 and 2^32 samples (2^32 and 2^33 bytes): a position held
// in 32 bits reads or writes elsewhere, and the bytes differ.
TEST(ParallelEncoderPositions, AWindowAtTheLongestInputsPositionsEncodesAsTheSerialEncoder) {
  constexpr int64_t Two31 = int64_t{1} << 31;
  constexpr int64_t Two32 = int64_t{1} << 32;
  constexpr int64_t Last = Two32 + Window;  // samples reserved
  const Reservation input(2 * static_cast<size_t>(Last));
  const Reservation stream(static_cast<size_t>(Last / 2) + 1);
  ASSERT_TRUE(input.data() && stream.data());
  const struct {
    const char* name;
    int64_t begin;
    int32_t count;
  } windows[] = {
      {"ending at INT32_MAX", INT32_MAX - (Window - 1), static_cast<int32_t>(Window - 1)},
      {"across 2^31", Two31 - Window / 2, Window},
      {"across 2^32", Two32 - Window / 2, Window},
  };
  const Bytes pcm = test::SampleBytes(test::RandomSamples(Window, 11));
  for (const auto& w : windows) {
    for (const unsigned chunks : {4u, 7u}) {
      SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(chunks) + " chunks");
      std::memcpy(input.data() + 2 * w.begin, pcm.data(), 2 * static_cast<size_t>(w.count));
      const size_t firstByte = static_cast<size_t>(w.begin / 2);
      const size_t bytes = StreamBytesFor(static_cast<uint32_t>(w.count));
      // One guard byte on each side of the window's bytes.
      std::memset(stream.data() + firstByte - 1, Untouched, bytes + 2);
      Bytes expected(bytes);
      ADPCMState serial{-5000, 30};
      ADPCMEncode(&serial, pcm.data(), w.count, expected.data());

      ADPCMState chunked{-5000, 30};
      ADPCMEncodeChunkedAt(&chunked, input.data(), w.begin, w.count, stream.data(), chunks);
      const uint8_t* written = stream.data() + firstByte;
      EXPECT_TRUE(Bytes(written, written + bytes) == expected);
      EXPECT_EQ(chunked.predictor, serial.predictor);
      EXPECT_EQ(chunked.index, serial.index);
      EXPECT_EQ(written[-1], Untouched);
      EXPECT_EQ(written[bytes], Untouched);
    }
  }
}

}  // namespace
}  // namespace adpcm68
