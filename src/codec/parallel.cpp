// Whole-stream coding on several threads, bit-exact with the serial coders.
#include <algorithm>
#include <thread>
#include <vector>

#include "codec.h"

namespace adpcm68 {

namespace {

// Below this, threads cost more than they save.
constexpr int32_t MinParallelSamples = 1 << 20;
// The encoder compares its trajectories every this many samples (even, so
// checkpoints fall on byte boundaries).
constexpr int32_t CheckpointSpacing = 256;

// One chunk per core, none shorter than a quarter of the parallel minimum,
// and none at all below the minimum; a caller that names a count (the
// tests) may ask for short chunks.
unsigned ChunkCount(unsigned requested, int32_t count) {
  if (count < MinParallelSamples && !requested) return 1;
  const unsigned threads = requested ? requested : std::thread::hardware_concurrency();
  const int32_t shortest = requested ? 1024 : MinParallelSamples / 4;
  return std::max(1u, std::min(threads, static_cast<unsigned>(count / shortest)));
}

// Chunk boundaries at even sample positions; the last chunk takes the rest.
std::vector<int32_t> SplitEven(int32_t count, unsigned chunks) {
  std::vector<int32_t> bounds(chunks + 1);
  for (unsigned j = 0; j <= chunks; ++j)
    bounds[j] = static_cast<int32_t>(static_cast<int64_t>(count) * j / chunks) & ~1;
  bounds[chunks] = count;
  return bounds;
}

template <typename Work>
void RunOnThreads(unsigned chunks, Work work) {
  std::vector<std::thread> threads;
  threads.reserve(chunks - 1);
  for (unsigned j = 1; j < chunks; ++j) threads.emplace_back(work, j);
  work(0u);
  for (std::thread& thread : threads) thread.join();
}

bool SameState(const ADPCMState& a, const ADPCMState& b) {
  return a.predictor == b.predictor && a.index == b.index;
}

// x -> clamp(x + add, low, high): every step of the decoder's index and
// predictor has this form, and so does any sequence of them.
struct ClampMap {
  int32_t add = 0;
  int32_t low = INT32_MIN / 4;
  int32_t high = INT32_MAX / 4;

  void Then(int32_t step, int32_t floor, int32_t ceiling) {
    add += step;
    low = std::clamp(low + step, floor, ceiling);
    high = std::clamp(high + step, floor, ceiling);
  }
  int32_t Apply(int32_t x) const { return std::clamp(x + add, low, high); }
};

inline uint32_t CodeAt(const uint8_t* in, int32_t k) {
  return k & 1 ? in[k >> 1] & 0x0F : in[k >> 1] >> 4;
}

constexpr int32_t MaxIndex16 = MaxStepIndex << 4;

ClampMap IndexMapOf(const uint8_t* in, int32_t begin, int32_t end) {
  ClampMap map;
  for (int32_t k = begin; k < end; ++k) map.Then(IndexStepTable[CodeAt(in, k)], 0, MaxIndex16);
  return map;
}

ClampMap PredictorMapOf(const uint8_t* in, int32_t begin, int32_t end, int32_t index16) {
  ClampMap map;
  for (int32_t k = begin; k < end; ++k) {
    const uint32_t code = CodeAt(in, k);
    map.Then(DeltaTable[index16 | code], -32768, 32767);
    index16 = std::clamp(index16 + IndexStepTable[code], 0, MaxIndex16);
  }
  return map;
}

}  // namespace

// Every chunk after the first is encoded at once from the zero state, with
// its state kept at each checkpoint. Then, chunk by chunk, it is encoded again
// from the state the previous chunk truly ended in, until that trajectory
// meets a kept state: from there the two are the same, so the rest of the
// speculative bytes and its end state stand. If they never meet, the chunk
// has simply been encoded serially from its true state.
void ADPCMEncodeParallel(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out,
                         unsigned threads) {
  const unsigned chunks = ChunkCount(threads, count);
  if (chunks <= 1) {
    ADPCMEncode(state, samples, count, out);
    return;
  }
  const std::vector<int32_t> bounds = SplitEven(count, chunks);
  std::vector<std::vector<ADPCMState>> checkpoints(chunks);
  std::vector<ADPCMState> ends(chunks);
  RunOnThreads(chunks, [&](unsigned j) {
    ADPCMState s = j == 0 ? *state : ADPCMState{0, 0};
    std::vector<ADPCMState>& kept = checkpoints[j];
    kept.reserve(static_cast<size_t>((bounds[j + 1] - bounds[j]) / CheckpointSpacing + 1));
    for (int32_t k = bounds[j]; k < bounds[j + 1]; k += CheckpointSpacing) {
      const int32_t n = std::min(CheckpointSpacing, bounds[j + 1] - k);
      ADPCMEncode(&s, samples + 2 * static_cast<size_t>(k), n, out + k / 2);
      kept.push_back(s);
    }
    ends[j] = s;
  });
  ADPCMState incoming = ends[0];
  for (unsigned j = 1; j < chunks; ++j) {
    ADPCMState s = incoming;
    size_t checkpoint = 0;
    bool met = false;
    for (int32_t k = bounds[j]; k < bounds[j + 1]; k += CheckpointSpacing, ++checkpoint) {
      const int32_t n = std::min(CheckpointSpacing, bounds[j + 1] - k);
      ADPCMEncode(&s, samples + 2 * static_cast<size_t>(k), n, out + k / 2);
      if (SameState(s, checkpoints[j][checkpoint])) {
        met = true;
        break;
      }
    }
    incoming = met ? ends[j] : s;
  }
  *state = incoming;
}

// The index depends on the codes alone, so each chunk's index map is
// composed at once and a short serial pass gives every chunk its start
// index. With those, each chunk's predictor map is composed the same way,
// and a second serial pass gives every start predictor. Last, every chunk
// is decoded from its exact start state.
void ADPCMDecodeParallel(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                         unsigned threads) {
  const unsigned chunks = ChunkCount(threads, count);
  if (chunks <= 1) {
    ADPCMDecode(state, in, count, out);
    return;
  }
  const std::vector<int32_t> bounds = SplitEven(count, chunks);
  std::vector<ClampMap> maps(chunks);
  RunOnThreads(chunks, [&](unsigned j) { maps[j] = IndexMapOf(in, bounds[j], bounds[j + 1]); });
  std::vector<ADPCMState> starts(chunks + 1);
  starts[0] = *state;
  for (unsigned j = 0; j < chunks; ++j) starts[j + 1].index = maps[j].Apply(starts[j].index);
  RunOnThreads(chunks, [&](unsigned j) {
    maps[j] = PredictorMapOf(in, bounds[j], bounds[j + 1], starts[j].index);
  });
  for (unsigned j = 0; j < chunks; ++j)
    starts[j + 1].predictor = maps[j].Apply(starts[j].predictor);
  RunOnThreads(chunks, [&](unsigned j) {
    ADPCMState s = starts[j];
    ADPCMDecode(&s, in + bounds[j] / 2, bounds[j + 1] - bounds[j],
                out + 2 * static_cast<size_t>(bounds[j]));
  });
  *state = starts[chunks];
}

}  // namespace adpcm68
