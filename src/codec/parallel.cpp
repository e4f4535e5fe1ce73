// SPDX-License-Identifier: MIT
// Whole-stream coding on several threads, bit-exact with the serial coders.
// Neither coder throws or ends the process: a thread that cannot start
// leaves its chunk to the calling thread, and bookkeeping memory that cannot
// be had makes the whole coding serial. Either way the bytes are the same.
#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "chunking.h"
#include "codec_testing.h"
#include "tables.h"

namespace adpcm68 {

namespace {

// Below this, threads cost more than they save.
constexpr int32_t MinParallelSamples = 1 << 20;
// The encoder compares its trajectories every this many samples (even, so
// checkpoints fall on byte boundaries).
constexpr int32_t CheckpointSpacing = 256;

// The shortest chunk a named chunk count may give.
constexpr int32_t MinChunkedSamples = 1024;

// A thread count gives one chunk per thread, none shorter than a quarter of
// the parallel minimum, and one chunk alone below the minimum.
unsigned ThreadedChunks(unsigned threads, int32_t count) {
  return count < MinParallelSamples ? 1 : ChunksFor(threads, count, MinParallelSamples / 4);
}

// A named count (the tests', which reach the seams on short inputs) is kept
// down only by the shortest chunk; 0 counts as 1.
unsigned NamedChunks(unsigned chunks, int32_t count) {
  return ChunksFor(std::max(chunks, 1u), count, MinChunkedSamples);
}

// x -> clamp(x + add, low, high): every step of the decoder's index and
// predictor has this form, and so does any sequence of them. The offset is
// the sum of every step in a chunk, up to 2^31 of them of up to 61436 each:
// it needs 64 bits.
struct ClampMap {
  int64_t add = 0;
  int32_t low = INT32_MIN / 4;
  int32_t high = INT32_MAX / 4;

  void Then(int32_t step, int32_t floor, int32_t ceiling) {
    add += step;
    low = std::clamp(low + step, floor, ceiling);
    high = std::clamp(high + step, floor, ceiling);
  }
  void Then(const ClampMap& next) {
    add += next.add;
    low = static_cast<int32_t>(std::clamp<int64_t>(low + next.add, next.low, next.high));
    high = static_cast<int32_t>(std::clamp<int64_t>(high + next.add, next.low, next.high));
  }
  int32_t Apply(int32_t x) const {
    return static_cast<int32_t>(std::clamp<int64_t>(x + add, low, high));
  }
};

// What one stream byte's two codes do to the index, for every byte value:
// composing a byte at a time halves the serial chain.
struct ByteIndexMaps {
  ClampMap byByte[256];
  ByteIndexMaps() {
    for (int byte = 0; byte < 256; ++byte) {
      byByte[byte].Then(IndexStepTable[byte >> 4], 0, MaxIndex16);
      byByte[byte].Then(IndexStepTable[byte & 0x0F], 0, MaxIndex16);
    }
  }
};

// Codes [begin, end), begin even. Composing is associative, so four
// quarters are composed at once and then in order: four chains that do not
// wait on each other's clamps, where one would wait on every clamp.
ClampMap IndexMapOf(const ByteIndexMaps& maps, const uint8_t* in, int32_t begin, int32_t end) {
  const uint8_t* bytes = in + begin / 2;
  const size_t count = static_cast<size_t>(end / 2 - begin / 2);
  const size_t quarter = count / 4;
  ClampMap lanes[4];
  for (size_t i = 0; i < quarter; ++i) {
    lanes[0].Then(maps.byByte[bytes[i]]);
    lanes[1].Then(maps.byByte[bytes[quarter + i]]);
    lanes[2].Then(maps.byByte[bytes[2 * quarter + i]]);
    lanes[3].Then(maps.byByte[bytes[3 * quarter + i]]);
  }
  for (size_t i = 4 * quarter; i < count; ++i) lanes[3].Then(maps.byByte[bytes[i]]);
  ClampMap map = lanes[0];
  for (int lane = 1; lane < 4; ++lane) map.Then(lanes[lane]);
  if (end & 1) map.Then(IndexStepTable[bytes[count] >> 4], 0, MaxIndex16);
  return map;
}

// The repair below works in blocks of this many samples (even).
constexpr int32_t RepairBlock = 256;

// One chunk decoded from its true start index but a guessed predictor of 0,
// with what its codes do to any start predictor and the index at the start
// of every repair block.
struct GuessedChunk {
  ClampMap predictorMap;
  std::vector<int32_t> blockIndex;  // sized by the caller: no thread allocates
};

inline void DecodeTracking(uint32_t code, int32_t& predictor, int32_t& index16, ClampMap& map,
                           uint8_t* out) {
  const int32_t delta = DeltaTable[index16 | code];
  predictor = ClampSample(predictor + delta);
  map.Then(delta, -32768, 32767);
  index16 = ClampStepIndex(index16 + IndexStepTable[code], MaxIndex16);
  WriteSampleLE(out, predictor);
}

void DecodeGuessing(const uint8_t* in, int32_t begin, int32_t end, ADPCMState start, uint8_t* out,
                    GuessedChunk& chunk) {
  int32_t predictor = start.predictor;
  int32_t index16 = start.index;
  ClampMap map;
  size_t block = 0;
  for (int32_t k = begin; k < end; k += RepairBlock) {
    if (map.low == map.high) {
      // Every start predictor has come to the same one, so the guess is
      // right from here on (and the repair stops before this block).
      ADPCMState state{predictor, index16};
      ADPCMDecode(&state, in + k / 2, end - k, out + 2 * static_cast<size_t>(k));
      map = ClampMap{0, state.predictor, state.predictor};
      break;
    }
    chunk.blockIndex[block++] = index16;
    const int32_t n = std::min(RepairBlock, end - k);
    const uint8_t* bytes = in + k / 2;
    uint8_t* samples = out + 2 * static_cast<size_t>(k);
    for (int32_t i = 0; i + 1 < n; i += 2, ++bytes, samples += 4) {
      DecodeTracking(*bytes >> 4, predictor, index16, map, samples);
      DecodeTracking(*bytes & 0x0F, predictor, index16, map, samples + 2);
    }
    if (n & 1) DecodeTracking(*bytes >> 4, predictor, index16, map, samples);
  }
  chunk.predictorMap = map;
}

// Both trajectories share the index, so while neither predictor is held at a
// limit they stay `offset` apart: a whole block is shifted by it when no
// guessed sample there lies on a limit and no shifted one passes it (a
// guessed sample strictly inside the range was not clamped, so the true one
// took the same step). Elsewhere the block is decoded again from the true
// state. Once the offset is 0 the two trajectories are one.
void RepairChunk(const uint8_t* in, int32_t begin, int32_t end, int32_t truePredictor,
                 const GuessedChunk& chunk, uint8_t* out) {
  int32_t offset = truePredictor;  // the guess was 0
  size_t block = 0;
  for (int32_t k = begin; k < end && offset != 0; k += RepairBlock, ++block) {
    const int32_t n = std::min(RepairBlock, end - k);
    uint8_t* samples = out + 2 * static_cast<size_t>(k);
    int32_t lowest = 32767, highest = -32768;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t sample = ReadSampleLE(samples + 2 * i);
      lowest = std::min(lowest, sample);
      highest = std::max(highest, sample);
    }
    const int32_t guessedEnd = ReadSampleLE(samples + 2 * (n - 1));
    if (lowest > -32768 && highest < 32767 && lowest + offset >= -32768 &&
        highest + offset <= 32767) {
      for (int32_t i = 0; i < n; ++i)
        WriteSampleLE(samples + 2 * i, ReadSampleLE(samples + 2 * i) + offset);
    } else {
      // The sample before the block is its true predictor, repaired already.
      const int32_t before = k == begin ? truePredictor : ReadSampleLE(samples - 2);
      ADPCMState state{before, chunk.blockIndex[block]};
      ADPCMDecode(&state, in + k / 2, n, samples);
      offset = state.predictor - guessedEnd;
    }
  }
}

// Encodes samples [begin, end) from `s` one checkpoint spacing at a time,
// calling visit(step, s) after each step; stops early when it returns true.
template <typename Visit>
void EncodeInSteps(ADPCMState& s, const uint8_t* samples, int64_t begin, int64_t end, uint8_t* out,
                   Visit visit) {
  size_t step = 0;
  for (int64_t k = begin; k < end; k += CheckpointSpacing, ++step) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(CheckpointSpacing, end - k));
    ADPCMEncode(&s, samples + 2 * static_cast<size_t>(k), n, out + static_cast<size_t>(k / 2));
    if (visit(step, s)) return;
  }
}

size_t StepsIn(int64_t begin, int64_t end) {
  return static_cast<size_t>((end - begin + CheckpointSpacing - 1) / CheckpointSpacing);
}

// What the parallel encoder keeps, allocated before any thread starts so
// that no thread allocates: chunk boundaries, every later chunk's state at
// each of its checkpoints (one array, chunk j's from firstCheckpoint[j]) and
// how many of them its first pass has kept so far, every chunk's end state,
// and what its second pass did: how it ended, the state it reached and how
// many steps it wrote.
enum class Pass : uint8_t { GaveUp, Met, Ended };

struct EncoderPlan {
  std::vector<int64_t> bounds;
  std::vector<size_t> firstCheckpoint;
  std::vector<ADPCMState> checkpoints;
  std::unique_ptr<std::atomic<size_t>[]> kept;
  std::vector<ADPCMState> ends;
  std::vector<Pass> second;
  std::vector<ADPCMState> secondEnds;
  std::vector<size_t> secondSteps;

  bool Make(int64_t begin, int64_t end, unsigned chunks) {
    try {
      bounds = SplitEven(begin, end, chunks);
      firstCheckpoint.assign(chunks + 1, 0);
      for (unsigned j = 1; j < chunks; ++j)
        firstCheckpoint[j + 1] = firstCheckpoint[j] + StepsIn(bounds[j], bounds[j + 1]);
      checkpoints.resize(firstCheckpoint[chunks]);
      kept.reset(new std::atomic<size_t>[chunks]);
      for (unsigned j = 0; j < chunks; ++j) kept[j].store(0);
      ends.resize(chunks);
      second.assign(chunks, Pass::GaveUp);
      secondEnds.resize(chunks);
      secondSteps.assign(chunks, 0);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
};

// Encodes chunk j again from `incoming` until, at step `earliest` or later,
// its trajectory meets the state kept there on the first pass (Met: from
// there the first pass's bytes and end state stand), or to the chunk's end
// (Ended, with the state there in `end`). With `whileKept`, takes only steps
// whose state the first pass has kept, and so whose bytes it no longer
// writes, and gives up at the first other one. Counts the steps it wrote.
Pass EncodeAgain(const EncoderPlan& plan, unsigned j, ADPCMState incoming, size_t earliest,
                 bool whileKept, const uint8_t* samples, uint8_t* out, ADPCMState& end,
                 size_t& steps) {
  const ADPCMState* kept = &plan.checkpoints[plan.firstCheckpoint[j]];
  const int64_t last = plan.bounds[j + 1];
  ADPCMState s = incoming;
  size_t step = 0;
  for (int64_t k = plan.bounds[j]; k < last; k += CheckpointSpacing, ++step) {
    if (whileKept && step >= plan.kept[j].load(std::memory_order_acquire)) return Pass::GaveUp;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(CheckpointSpacing, last - k));
    ADPCMEncode(&s, samples + 2 * static_cast<size_t>(k), n, out + static_cast<size_t>(k / 2));
    steps = step + 1;
    if (step >= earliest && SameState(s, kept[step])) return Pass::Met;
  }
  end = s;
  return Pass::Ended;
}

// Every chunk after the first is encoded at once from the zero state, with
// its state kept at each checkpoint. Then the thread of each chunk encodes
// the next chunk again from the state its own first pass ended in, until
// that trajectory meets a state kept there: from there the two are the
// same, so the rest of the first pass's bytes and its end state stand. That
// start is the true one wherever the chunk met a kept state itself, as all
// but the shortest chunks do. A serial pass checks every start and encodes
// again, from the true state, the few chunks whose start was not, or whose
// second pass overtook its first and gave up; a chunk that never meets its
// kept states has simply been encoded from its true state.
//
// The samples are [begin, end) of those at `samples`, and their codes go to
// the same positions of the stream at `out`: a whole input is [0, count).
void EncodeInChunks(ADPCMState* state, const uint8_t* samples, int64_t begin, int64_t end,
                    uint8_t* out, unsigned chunks) {
  EncoderPlan plan;
  if (chunks <= 1 || !plan.Make(begin, end, chunks)) {
    ADPCMEncode(state, samples + 2 * static_cast<size_t>(begin), static_cast<int32_t>(end - begin),
                out + static_cast<size_t>(begin / 2));
    return;
  }
  const std::vector<int64_t>& bounds = plan.bounds;
  RunOnThreads(chunks, [&](unsigned j) {
    ADPCMState s = j == 0 ? *state : ADPCMState{0, 0};
    ADPCMState* kept = j == 0 ? nullptr : &plan.checkpoints[plan.firstCheckpoint[j]];
    EncodeInSteps(s, samples, bounds[j], bounds[j + 1], out, [&](size_t step, ADPCMState now) {
      if (kept) {
        kept[step] = now;
        plan.kept[j].store(step + 1, std::memory_order_release);
      }
      return false;
    });
    plan.ends[j] = s;
    const unsigned next = j + 1;
    if (next < chunks)
      plan.second[next] = EncodeAgain(plan, next, s, 0, true, samples, out, plan.secondEnds[next],
                                      plan.secondSteps[next]);
  });
  ADPCMState incoming = plan.ends[0];
  for (unsigned j = 1; j < chunks; ++j) {
    Pass pass = plan.second[j];
    ADPCMState end = plan.secondEnds[j];
    if (pass == Pass::GaveUp || !SameState(incoming, plan.ends[j - 1])) {
      // What the second pass wrote came from a wrong start: the true
      // trajectory must pass it before the kept bytes stand.
      const size_t written = plan.secondSteps[j];
      size_t steps = 0;
      pass = EncodeAgain(plan, j, incoming, written ? written - 1 : 0, false, samples, out, end,
                         steps);
    }
    incoming = pass == Pass::Met ? plan.ends[j] : end;
  }
  *state = incoming;
}

// The index depends on the codes alone, so each chunk's index map is
// composed at once and a short serial pass gives every chunk its start
// index. Each chunk is then decoded from that index and a guessed predictor
// of 0, composing its predictor map on the way; a second serial pass gives
// every true start predictor, and each guessed chunk is repaired from it,
// which for most audio ends within a few blocks, where the two trajectories
// meet at a limit.
void DecodeInChunks(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                    unsigned chunks) {
  std::vector<int64_t> bounds;
  std::vector<ClampMap> indexMaps;
  std::vector<ADPCMState> starts;
  std::vector<GuessedChunk> guessed;
  try {
    bounds = SplitEven(count, chunks);
    indexMaps.resize(chunks);
    starts.resize(chunks + 1);
    guessed.resize(chunks);
    for (unsigned j = 0; j < chunks; ++j)
      guessed[j].blockIndex.resize(
          static_cast<size_t>((bounds[j + 1] - bounds[j]) / RepairBlock + 1));
  } catch (const std::bad_alloc&) {
    bounds.clear();
  }
  if (chunks <= 1 || bounds.empty()) {
    ADPCMDecode(state, in, count, out);
    return;
  }
  // Every position fits in 32 bits: count does.
  auto begin = [&](unsigned j) { return static_cast<int32_t>(bounds[j]); };
  auto end = [&](unsigned j) { return static_cast<int32_t>(bounds[j + 1]); };
  static const ByteIndexMaps byteMaps;
  RunOnThreads(chunks,
               [&](unsigned j) { indexMaps[j] = IndexMapOf(byteMaps, in, begin(j), end(j)); });
  starts[0] = *state;
  for (unsigned j = 0; j < chunks; ++j) starts[j + 1].index = indexMaps[j].Apply(starts[j].index);
  RunOnThreads(chunks, [&](unsigned j) {
    if (j == 0) {
      // The first chunk starts from the true state: nothing to guess.
      ADPCMState first = starts[0];
      ADPCMDecode(&first, in, end(0), out);
      guessed[0].predictorMap = ClampMap{0, first.predictor, first.predictor};
      return;
    }
    DecodeGuessing(in, begin(j), end(j), ADPCMState{0, starts[j].index}, out, guessed[j]);
  });
  for (unsigned j = 0; j < chunks; ++j)
    starts[j + 1].predictor = guessed[j].predictorMap.Apply(starts[j].predictor);
  RunOnThreads(chunks, [&](unsigned j) {
    if (j > 0) RepairChunk(in, begin(j), end(j), starts[j].predictor, guessed[j], out);
  });
  *state = starts[chunks];
}

}  // namespace

void ADPCMEncodeParallel(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out,
                         unsigned threads) {
  EncodeInChunks(state, samples, 0, count, out, ThreadedChunks(threads, count));
}

void ADPCMDecodeParallel(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                         unsigned threads) {
  DecodeInChunks(state, in, count, out, ThreadedChunks(threads, count));
}

void ADPCMEncodeChunked(ADPCMState* state, const uint8_t* samples, int32_t count, uint8_t* out,
                        unsigned chunks) {
  EncodeInChunks(state, samples, 0, count, out, NamedChunks(chunks, count));
}

void ADPCMEncodeChunkedAt(ADPCMState* state, const uint8_t* samples, int64_t begin, int32_t count,
                          uint8_t* out, unsigned chunks) {
  EncodeInChunks(state, samples, begin, begin + count, out, NamedChunks(chunks, count));
}

void ADPCMDecodeChunked(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                        unsigned chunks) {
  DecodeInChunks(state, in, count, out, NamedChunks(chunks, count));
}

}  // namespace adpcm68
