// SPDX-License-Identifier: MIT
// "One per core" counts the cores the process may run on: under taskset or
// a container's cpuset, a coder that started a thread for every core of the
// machine would crowd the few it has. A file's decode leaves one of them to
// its writing.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"
#include "signals.h"
#include "test_support.h"
#include "thread_start_failure.h"

namespace adpcm68 {
namespace {

std::atomic<unsigned> Starts{0};

// The calling thread narrowed to its first `cores` allowed CPUs for the life
// of the object.
class NarrowedAffinity {
 public:
  explicit NarrowedAffinity(unsigned cores) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < static_cast<int>(cores); ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrowed);
        ++taken;
      }
    sched_setaffinity(0, sizeof narrowed, &narrowed);
  }
  ~NarrowedAffinity() { sched_setaffinity(0, sizeof saved_, &saved_); }
  NarrowedAffinity(const NarrowedAffinity&) = delete;
  NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

  static unsigned Allowed() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }

 private:
  cpu_set_t saved_;
};

TEST(UsableCores, FollowTheAffinityAndBoundTheCodingThreads) {
  const unsigned allowed = NarrowedAffinity::Allowed();
  EXPECT_EQ(UsableCores(), allowed);
  const std::vector<int16_t> samples = bench::Generate(bench::Signal::Speech, (1 << 21) + 1);
  const test::Bytes pcm = test::SampleBytes(samples);
  const int32_t count = static_cast<int32_t>(samples.size());
  test::Bytes stream(StreamBytesFor(count)), serial(pcm.size()), parallel(pcm.size());
  ADPCMState state{0, 0};
  ADPCMEncode(&state, pcm.data(), count, stream.data());
  state = {0, 0};
  ADPCMDecode(&state, stream.data(), count, serial.data());
  // Every start is counted and made to fail, so the bytes are still checked.
  test::FailThreadStarts([](unsigned) {
    ++Starts;
    return true;
  });
  for (const unsigned cores : {1u, 2u}) {
    if (cores > allowed) continue;
    SCOPED_TRACE(cores);
    const NarrowedAffinity narrowed(cores);
    EXPECT_EQ(UsableCores(), cores);
    Starts = 0;
    ADPCMState decoded{0, 0};
    ADPCMDecodeParallel(&decoded, stream.data(), count, parallel.data());
    // The decoder runs its chunks on threads three times.
    EXPECT_EQ(Starts, 3 * (cores - 1));
    EXPECT_EQ(serial, parallel);
    Starts = 0;
    test::Bytes encoded(stream.size());
    ADPCMState encoding{0, 0};
    ADPCMEncodeParallel(&encoding, pcm.data(), count, encoded.data());
    EXPECT_EQ(Starts, cores - 1);
    EXPECT_EQ(stream, encoded);
  }
  for (const unsigned cores : {2u, 3u}) {
    if (cores > allowed) continue;
    SCOPED_TRACE(cores);
    const NarrowedAffinity narrowed(cores);
    Starts = 0;
    std::vector<uint8_t> wav;
    const ConvertResult result = DecodeADPCM68(ConvertSource::Memory(stream.data(), stream.size()),
                                               ConvertSink::Memory(wav));
    ASSERT_EQ(result.status, ConvertStatus::Done);
    // cores - 1 chunks, each but the first on a thread three times.
    EXPECT_EQ(Starts, 3 * (cores - 2));
    // Every stream byte decodes to two samples, the odd count's padding too.
    ASSERT_EQ(wav.size(), WAVHeaderSize + 4 * stream.size());
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), wav.begin() + WAVHeaderSize));
  }
  test::FailThreadStarts(nullptr);
}

}  // namespace
}  // namespace adpcm68
