// SPDX-License-Identifier: MIT
// What the parallel and the searching coders share to code one stream in
// chunks at once: the chunk count and boundaries, running the chunks on
// threads, and the state and code comparisons at the seams. For the codec's
// own sources only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "codec.h"

namespace adpcm68 {

// One chunk per thread (`threads`, or 0: one per core), and as many as
// there are, but none shorter than `shortest` samples and at least one.
inline unsigned ChunksFor(unsigned threads, int32_t count, int32_t shortest) {
  const unsigned wanted = threads ? threads : UsableCores();
  return std::max(1u, std::min(wanted, static_cast<unsigned>(std::max(count, 0) / shortest)));
}

// Chunk boundaries of the samples [begin, end) at even sample positions
// (begin even); the last chunk takes the rest. Positions are held in 64
// bits: a chunk may end within one checkpoint spacing of INT32_MAX, and
// stepping past its end must not wrap.
inline std::vector<int64_t> SplitEven(int64_t begin, int64_t end, unsigned chunks) {
  std::vector<int64_t> bounds(chunks + 1);
  for (unsigned j = 0; j <= chunks; ++j)
    bounds[j] = (begin + (end - begin) * j / chunks) & ~int64_t{1};
  bounds[chunks] = end;
  return bounds;
}

inline std::vector<int64_t> SplitEven(int32_t count, unsigned chunks) {
  return SplitEven(0, count, chunks);
}

// Runs work(j) for every chunk j: chunk 0, and every chunk whose thread
// cannot start, on the calling thread; without memory for the threads'
// bookkeeping, every chunk runs there. Never throws; `work` must not throw.
template <typename Work>
void RunOnThreads(unsigned chunks, const Work& work) {
  std::vector<std::thread> threads;
  try {
    threads.resize(chunks);
  } catch (const std::bad_alloc&) {
    threads.clear();
  }
  const auto run = [](const void* context, unsigned chunk) {
    (*static_cast<const Work*>(context))(chunk);
  };
  for (unsigned j = 1; j < threads.size(); ++j) threads[j] = StartCodingThread(run, &work, j);
  for (unsigned j = 0; j < chunks; ++j)
    if (j >= threads.size() || !threads[j].joinable()) work(j);
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

inline bool SameState(const ADPCMState& a, const ADPCMState& b) {
  return a.predictor == b.predictor && a.index == b.index;
}

// Code number `k` of a stream.
inline uint32_t CodeAt(const uint8_t* stream, int32_t k) {
  return k & 1 ? stream[k >> 1] & 0x0F : stream[k >> 1] >> 4;
}

}  // namespace adpcm68
