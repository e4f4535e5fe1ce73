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
  void Then(const ClampMap& next) { Then(next.add, next.low, next.high); }
  int32_t Apply(int32_t x) const { return std::clamp(x + add, low, high); }
};

constexpr int32_t MaxIndex16 = MaxStepIndex << 4;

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

// Codes [begin, end), begin even.
ClampMap IndexMapOf(const ByteIndexMaps& maps, const uint8_t* in, int32_t begin, int32_t end) {
  ClampMap map;
  const uint8_t* byte = in + begin / 2;
  for (const uint8_t* last = in + end / 2; byte < last; ++byte) map.Then(maps.byByte[*byte]);
  if (end & 1) map.Then(IndexStepTable[*byte >> 4], 0, MaxIndex16);
  return map;
}

inline int32_t ReadSampleLE(const uint8_t* in) {
  return static_cast<int16_t>(static_cast<uint16_t>(in[0] | in[1] << 8));
}

inline void WriteSampleLE(uint8_t* out, int32_t sample) {
  out[0] = static_cast<uint8_t>(sample);
  out[1] = static_cast<uint8_t>(sample >> 8);
}

// The repair below works in blocks of this many samples (even).
constexpr int32_t RepairBlock = 256;

// One chunk decoded from its true start index but a guessed predictor of 0,
// with what its codes do to any start predictor and the index at the start
// of every repair block.
struct GuessedChunk {
  ClampMap predictorMap;
  std::vector<int32_t> blockIndex;
};

inline void DecodeTracking(uint32_t code, int32_t& predictor, int32_t& index16, ClampMap& map,
                           uint8_t* out) {
  const int32_t delta = DeltaTable[index16 | code];
  predictor = ClampSample(predictor + delta);
  map.Then(delta, -32768, 32767);
  index16 = std::clamp(index16 + IndexStepTable[code], 0, MaxIndex16);
  WriteSampleLE(out, predictor);
}

void DecodeGuessing(const uint8_t* in, int32_t begin, int32_t end, ADPCMState start, uint8_t* out,
                    GuessedChunk& chunk) {
  int32_t predictor = start.predictor;
  int32_t index16 = start.index;
  ClampMap map;
  chunk.blockIndex.reserve(static_cast<size_t>((end - begin) / RepairBlock + 1));
  for (int32_t k = begin; k < end; k += RepairBlock) {
    if (map.low == map.high) {
      // Every start predictor has come to the same one, so the guess is
      // right from here on (and the repair stops before this block).
      ADPCMState state{predictor, index16};
      ADPCMDecode(&state, in + k / 2, end - k, out + 2 * static_cast<size_t>(k));
      map = ClampMap{0, state.predictor, state.predictor};
      break;
    }
    chunk.blockIndex.push_back(index16);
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
// index. Each chunk is then decoded from that index and a guessed predictor
// of 0, composing its predictor map on the way; a second serial pass gives
// every true start predictor, and each guessed chunk is repaired from it,
// which for most audio ends within a few blocks, where the two trajectories
// meet at a limit.
void ADPCMDecodeParallel(ADPCMState* state, const uint8_t* in, int32_t count, uint8_t* out,
                         unsigned threads) {
  const unsigned chunks = ChunkCount(threads, count);
  if (chunks <= 1) {
    ADPCMDecode(state, in, count, out);
    return;
  }
  const std::vector<int32_t> bounds = SplitEven(count, chunks);
  static const ByteIndexMaps byteMaps;
  std::vector<ClampMap> indexMaps(chunks);
  RunOnThreads(chunks, [&](unsigned j) {
    indexMaps[j] = IndexMapOf(byteMaps, in, bounds[j], bounds[j + 1]);
  });
  std::vector<ADPCMState> starts(chunks + 1);
  starts[0] = *state;
  for (unsigned j = 0; j < chunks; ++j) starts[j + 1].index = indexMaps[j].Apply(starts[j].index);
  std::vector<GuessedChunk> guessed(chunks);
  RunOnThreads(chunks, [&](unsigned j) {
    const ADPCMState start{j == 0 ? starts[0].predictor : 0, starts[j].index};
    DecodeGuessing(in, bounds[j], bounds[j + 1], start, out, guessed[j]);
  });
  for (unsigned j = 0; j < chunks; ++j)
    starts[j + 1].predictor = guessed[j].predictorMap.Apply(starts[j].predictor);
  RunOnThreads(chunks, [&](unsigned j) {
    if (j > 0) RepairChunk(in, bounds[j], bounds[j + 1], starts[j].predictor, guessed[j], out);
  });
  *state = starts[chunks];
}

}  // namespace adpcm68
