// SPDX-License-Identifier: MIT
// Whole streams from the searching encoder, on all cores. Every chunk is
// searched at once on its own thread, each but the first from the state
// that greedy coding of the samples just before it reaches: a guess. Then,
// chunk by chunk, the search is run again from the state the previous chunk
// truly ends in, until one of its paths reaches the state the guessed
// codes are in at the same sample: from there the two decode alike, so the
// guessed codes stand. Where no path ever meets them, the chunk has simply
// been searched again from its true state.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <vector>

#include "chunking.h"
#include "codec_testing.h"
#include "search.h"

namespace adpcm68 {

namespace {

// Chunks are this long (up to twice as long) whatever the number of
// threads, so that a stream is the same on every machine: long enough that
// the searches run again at the seams cost little, short enough that a
// minute makes 20 chunks and an hour's 1200 spread evenly over the threads.
constexpr int32_t ChunkSamples = 1 << 17;
// A chunk's guessed start state comes from greedy coding of this many
// samples before it, from the zero state.
constexpr int32_t WarmUpSamples = 4096;

// Wider beams and more codes tried cost time in proportion (see
// bench/quality for the figures). From quality 3 on, the search also tries
// the extreme codes and looks further ahead before onsets: on sudden
// attacks and full-scale edges that is worth 5 to 30 dB.
constexpr SearchEffort Efforts[MaxQuality] = {
    {8, 1, 1, true, false, 4, 64, 1, false, 0},
    {12, 1, 2, true, true, 5, 128, 2, false, 0},
    {14, 1, 2, true, true, 5, 128, 2, true, 16},
    {64, 1, 2, true, true, 6, 128, 2, true, 16},
};

// The highest quality chooses, region by region, among its own effort, a
// beam twice as wide merging states sixteen times as coarsely (ahead on
// struck and synthesised chords, squares and short resonances, where fine
// merging fills the beam with near copies of one path; 64 paths merging
// eight times as coarsely gained up to 1.1 dB less), and quality 3's
// narrow beam, which on some resonances finds what the wide one's ranking
// passes over.
constexpr SearchEffort HighestPlan[] = {
    Efforts[MaxQuality - 1],
    {128, 1, 2, true, true, 2, 128, 2, true, 16},
    Efforts[MaxQuality - 2],
};

// Where the coarse beam wins a region clearly (synthesised chords of
// squares, piano-like chords), twice its width finds more again: up to
// 1.6 dB, at up to 1.7 times the time on such signals and none elsewhere.
constexpr SearchEffort HighestPlanWidened = {256, 1, 2, true, true, 2, 128, 2, true, 16};

// One chunk: samples [body, end), searched from `start`.
struct Chunk {
  int32_t body = 0;
  int32_t end = 0;
  ADPCMState start{0, 0};
  ADPCMState last{0, 0};  // the state after sample end - 1
};

// Greedy coding of samples [from, to) from the zero state, for its end state.
ADPCMState GreedyFromZero(const uint8_t* samples, int32_t from, int32_t to) {
  ADPCMState state{0, 0};
  uint8_t scratch[512];
  for (int32_t k = from; k < to; k += 1024) {
    const int32_t n = std::min<int32_t>(1024, to - k);
    ADPCMEncode(&state, samples + 2 * static_cast<size_t>(k), n, scratch);
  }
  return state;
}

uint64_t SquaredError(const uint8_t* samples, int32_t count, const uint8_t* stream) {
  ADPCMState state{0, 0};
  uint64_t total = 0;
  for (int32_t k = 0; k < count; ++k) {
    state = StepState(state, CodeAt(stream, k));
    const int64_t error = ReadSampleLE(samples + 2 * static_cast<size_t>(k)) - state.predictor;
    total += static_cast<uint64_t>(error * error);
  }
  return total;
}

// Runs work(j) for every chunk j on up to `threads` threads, each taking
// the next chunk not yet taken.
template <typename Work>
void RunChunks(unsigned chunkCount, unsigned threads, const Work& work) {
  std::atomic<unsigned> next{0};
  RunOnThreads(std::min(threads, chunkCount), [&](unsigned) {
    for (unsigned j; (j = next++) < chunkCount;) work(j);
  });
}

// Searches every chunk at once, then runs the search again at each seam
// whose guessed start was wrong: first all at once, each from the state
// the chunk before it reached in the first search, then, chunk by chunk,
// from the true state wherever a chunk before it ended elsewhere after all
// (its seam's search met no path of its codes). The chunks and so the
// result depend on the input alone, not on the number of threads.
void SearchInChunks(const SearchPlan& plan, const uint8_t* samples, int32_t count, uint8_t* out,
                    unsigned chunkCount, unsigned threads, std::atomic<uint64_t>* bytesSearched) {
  const SearchEffort& effort = plan.efforts[0];
  const std::vector<int64_t> bounds = SplitEven(count, chunkCount);
  std::vector<Chunk> chunks(chunkCount);
  for (unsigned j = 0; j < chunkCount; ++j) {
    chunks[j].body = static_cast<int32_t>(bounds[j]);
    chunks[j].end = static_cast<int32_t>(bounds[j + 1]);
  }
  // A chunk's search looks past its end as far as it looks anywhere, so
  // that its last codes are chosen as they would be in one long search.
  const auto readableAfter = [&](const Chunk& chunk) {
    return std::min<int32_t>(MaxLookahead, count - chunk.end);
  };
  const auto searchAgain = [&](unsigned j, ADPCMState from, ADPCMState planned, ADPCMState* last) {
    const Chunk& chunk = chunks[j];
    ADPCMSearchEncodeToMeet(effort, from, planned, samples + 2 * static_cast<size_t>(chunk.body),
                            chunk.end - chunk.body, out + chunk.body / 2, last,
                            readableAfter(chunk));
  };
  // A search allocates: one that cannot fails the whole encoding, after
  // every thread has ended.
  std::atomic<bool> outOfMemory{false};
  RunChunks(chunkCount, threads, [&](unsigned j) {
    try {
      Chunk& chunk = chunks[j];
      if (j > 0)
        chunk.start = GreedyFromZero(samples, std::max(chunk.body - WarmUpSamples, 0), chunk.body);
      chunk.last = chunk.start;
      ADPCMSearchEncodeChoosing(plan, &chunk.last, samples + 2 * static_cast<size_t>(chunk.body),
                                chunk.end - chunk.body, out + chunk.body / 2, bytesSearched,
                                readableAfter(chunk));
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  });
  if (outOfMemory) throw std::bad_alloc();
  // Each chunk's codes now decode from `planned[j]`, the first search's end
  // of the chunk before, and end in `ends[j]`.
  std::vector<ADPCMState> planned(chunkCount);
  std::vector<ADPCMState> ends(chunkCount);
  ends[0] = chunks[0].last;
  RunChunks(chunkCount, threads, [&](unsigned j) {
    try {
      if (j == 0) return;
      planned[j] = chunks[j - 1].last;
      ends[j] = chunks[j].last;
      if (!SameState(planned[j], chunks[j].start))
        searchAgain(j, planned[j], chunks[j].start, &ends[j]);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  });
  if (outOfMemory) throw std::bad_alloc();
  for (unsigned j = 1; j < chunkCount; ++j)
    if (!SameState(ends[j - 1], planned[j])) searchAgain(j, ends[j - 1], planned[j], &ends[j]);
}

// A search in `chunks` chunks (quality above 0) on up to `threads`
// threads, into `out`.
void SearchWithPlan(const uint8_t* samples, int32_t count, uint8_t* out, int quality,
                    unsigned chunks, unsigned threads, std::atomic<uint64_t>* bytesSearched) {
  const SearchPlan plan = SearchPlanOf(quality);
  if (chunks <= 1) {
    ADPCMState state{0, 0};
    ADPCMSearchEncodeChoosing(plan, &state, samples, count, out, bytesSearched);
  } else {
    SearchInChunks(plan, samples, count, out, chunks, threads, bytesSearched);
  }
}

// Replaces `out` by `other` where `other` decodes closer to the samples.
void KeepTheCloser(const uint8_t* samples, int32_t count, uint8_t* out,
                   const std::vector<uint8_t>& other) {
  uint64_t errors[2] = {0, 0};  // out's, other's
  RunOnThreads(2u, [&](unsigned j) {
    errors[j] = SquaredError(samples, count, j == 0 ? out : other.data());
  });
  if (errors[1] < errors[0]) std::copy(other.begin(), other.end(), out);
}

// A search kept only where it beats the greedy stream and, at the highest
// quality, the stream of the quality below.
void SearchEncode(const uint8_t* samples, int32_t count, uint8_t* out, int quality, unsigned chunks,
                  unsigned threads, std::atomic<uint64_t>* bytesSearched) {
  SearchWithPlan(samples, count, out, quality, chunks, threads, bytesSearched);
  std::vector<uint8_t> other(static_cast<size_t>(count + 1) / 2);
  // The regions' choice is made a region at a time, so on some input the
  // whole could come out behind quality 3's single search; it never hands
  // back a stream that is.
  if (quality == MaxQuality) {
    SearchWithPlan(samples, count, other.data(), quality - 1, chunks, threads, nullptr);
    KeepTheCloser(samples, count, out, other);
  }
  // A search keeps only its cheapest paths, so on some input it could miss
  // the greedy path and end worse; it never hands back a stream that is.
  ADPCMState state{0, 0};
  ADPCMEncodeParallel(&state, samples, count, other.data(), threads);
  KeepTheCloser(samples, count, out, other);
}

}  // namespace

SearchEffort SearchEffortOf(int quality) { return Efforts[std::clamp(quality, 1, MaxQuality) - 1]; }

SearchPlan SearchPlanOf(int quality) {
  if (quality >= MaxQuality)
    return SearchPlan{HighestPlan, static_cast<int>(std::size(HighestPlan)), &HighestPlanWidened};
  return SearchPlan{&Efforts[std::clamp(quality, 1, MaxQuality) - 1], 1};
}

void ADPCMSearchEncodeChunked(const uint8_t* samples, int32_t count, uint8_t* out, int quality,
                              unsigned chunks, std::atomic<uint64_t>* bytesSearched,
                              unsigned threads) {
  if (count <= 0) return;
  if (quality <= 0) {
    ADPCMState state{0, 0};
    ADPCMEncodeChunked(&state, samples, count, out, chunks);
    if (bytesSearched) bytesSearched->fetch_add(2 * static_cast<uint64_t>(count));
    return;
  }
  SearchEncode(samples, count, out, quality, chunks, threads ? threads : std::max(chunks, 1u),
               bytesSearched);
}

void ADPCMSearchEncode(const uint8_t* samples, int32_t count, uint8_t* out, int quality,
                       unsigned threads, std::atomic<uint64_t>* bytesSearched) {
  if (count <= 0) return;
  if (quality <= 0) {
    ADPCMState state{0, 0};
    ADPCMEncodeParallel(&state, samples, count, out, threads);
    if (bytesSearched) bytesSearched->fetch_add(2 * static_cast<uint64_t>(count));
    return;
  }
  const unsigned chunks = static_cast<unsigned>(std::max(count / ChunkSamples, 1));
  SearchEncode(samples, count, out, quality, chunks, threads ? threads : UsableCores(),
               bytesSearched);
}

}  // namespace adpcm68
