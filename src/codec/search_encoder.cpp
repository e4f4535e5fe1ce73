// SPDX-License-Identifier: MIT
// The searching encoder: a beam search over the coder state (predictor, step
// index) that keeps, after every sample, the cheapest few paths by squared
// error. Any code sequence is a valid stream, so the result decodes with
// every decoder; it only fits the input more closely than the greedy choice.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "chunking.h"
#include "search.h"
#include "tables.h"

namespace adpcm68 {

namespace {

// One path's end: the coder state it leads to, its squared error so far,
// where it came from (its parent among the previous sample's paths and the
// code that led here) and its ancestor at the last decision point.
struct Node {
  int64_t cost;
  int32_t predictor;
  int32_t index;
  uint16_t parent;  // parent << 4 | code
  uint8_t greedy;   // the greedy code for the next sample, where `known`
  bool known;       // (ranking the path found it)
  uint32_t anchor;
};
static_assert(MaxWidth << 4 <= 1 << 16, "a parent's number and a code fit in 16 bits");

class BeamSearch {
 public:
  BeamSearch(const SearchEffort& effort, ADPCMState start)
      : effort_(effort),
        most_(static_cast<size_t>(effort.width) * MaxCodesTried),
        trace_(static_cast<size_t>(2 * effort.span) * effort.width),
        nodes_(2 * most_),
        scores_(2 * most_),
        scratch_(3 * most_),
        greedyChildren_(static_cast<size_t>(effort.width)),
        neighbourChildren_(static_cast<size_t>(effort.width)),
        keptAt_(static_cast<size_t>(effort.width)),
        rankedAt_(most_) {
    size_t slots = 64;
    while (slots < most_ * 4) slots <<= 1;
    slots_.assign(slots, Slot{0, 0, 0});
    mask_ = static_cast<uint32_t>(slots - 1);
    while ((size_t{1} << (32 - hashShift_)) < slots) --hashShift_;
    current_ = nodes_.data();
    next_ = current_ + most_;
    current_[0] = Node{0, start.predictor, start.index, 0, 0, false, 0};
    currentCount_ = 1;
    for (int index = 0; index < StepCount; ++index) {
      int bits = 0;
      while ((2 << bits) <= StepTable[index]) ++bits;
      shift_[index] = std::max(0, bits - effort.mergeBits);
    }
  }

  // Codes sample number `k` (counting from 0). Every `span` samples, decides
  // the codes of the span before the last one from the cheapest path's
  // ancestry, writes them to `out` and drops every path that disagrees.
  void Step(int32_t sample, int32_t k, uint8_t* out, const int32_t* ahead, int aheadCount) {
    if (++stamp_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{0, 0, 0});
      stamp_ = 1;
    }
    nextCount_ = 0;
    for (uint32_t i = 0; i < currentCount_; ++i) Expand(current_[i], i, sample);
    if (nextCount_ > static_cast<size_t>(effort_.width)) Prune(ahead, aheadCount);
    const int32_t span = effort_.span;
    const bool boundary = (k + 1) % span == 0;
    if (boundary && k + 1 >= 2 * span) {
      const uint32_t best = Best(next_, nextCount_);
      const uint32_t anchor = next_[best].anchor;
      WriteTrace(k + 1 - span, anchor, span, out);
      // Costs are kept relative to the cheapest path, so that they stay
      // small enough for Prune's tie-break however long the input.
      const int64_t least = next_[best].cost;
      size_t kept = 0;
      for (size_t i = 0; i < nextCount_; ++i) {
        if (next_[i].anchor != anchor) continue;
        next_[kept] = next_[i];
        next_[kept++].cost -= least;
      }
      nextCount_ = kept;
    }
    uint16_t* row = TraceRow(k);
    for (uint32_t i = 0; i < nextCount_; ++i) {
      row[i] = static_cast<uint16_t>(next_[i].parent);
      if (boundary) next_[i].anchor = i;
    }
    std::swap(current_, next_);
    currentCount_ = nextCount_;
  }

  // Writes the codes of the path to node `node` (when -1, the cheapest, or
  // given the samples after `end`, the best ranked over them) for the
  // samples after the last decided one up to sample `end`, and returns the
  // state it ends in.
  ADPCMState Finish(int32_t end, uint8_t* out, int32_t node = -1, const int32_t* ahead = nullptr,
                    int aheadCount = 0) {
    const int32_t span = effort_.span;
    const int32_t decided = end < 2 * span ? 0 : (end / span - 1) * span;
    uint32_t at = node >= 0 ? static_cast<uint32_t>(node) : Best(current_, currentCount_);
    if (node < 0 && aheadCount > 0) at = BestRanked(ahead, aheadCount);
    WriteTrace(end, at, end - decided, out);
    return ADPCMState{current_[at].predictor, current_[at].index};
  }

  // The path that ends in `state`, or -1.
  int32_t Find(ADPCMState state) const {
    for (size_t i = 0; i < currentCount_; ++i)
      if (current_[i].predictor == state.predictor && current_[i].index == state.index)
        return static_cast<int32_t>(i);
    return -1;
  }

 private:
  struct Slot {
    uint32_t stamp;
    uint32_t key;
    uint32_t node;
  };

  static uint32_t Best(const Node* nodes, size_t count) {
    uint32_t best = 0;
    for (uint32_t i = 1; i < count; ++i)
      if (nodes[i].cost < nodes[best].cost) best = i;
    return best;
  }

  uint32_t BestRanked(const int32_t* ahead, int aheadCount) const {
    uint32_t best = 0;
    int64_t bestScore = INT64_MAX;
    for (uint32_t i = 0; i < currentCount_; ++i) {
      const int64_t score = Score(current_[i], ahead, aheadCount);
      if (score < bestScore) {
        best = i;
        bestScore = score;
      }
    }
    return best;
  }

  uint16_t* TraceRow(int32_t k) {
    return &trace_[static_cast<size_t>(k % (2 * effort_.span)) * effort_.width];
  }

  // Follows node `at` of the paths after sample end - 1 back over `count`
  // samples, which start at an even sample, and writes their codes; an odd
  // end leaves the last byte's low nibble 0.
  void WriteTrace(int32_t end, uint32_t at, int32_t count, uint8_t* out) {
    uint8_t low = 0;
    for (int32_t k = end - 1; k >= end - count; --k) {
      const uint16_t entry = TraceRow(k)[at];
      const auto code = static_cast<uint8_t>(entry & 15);
      if (k & 1) {
        low = code;
      } else {
        out[k / 2] = static_cast<uint8_t>(code << 4 | low);
        low = 0;
      }
      at = entry >> 4;
    }
  }

  // What the codes from one path share: its node, its number, the sample
  // and its step index's sixteen predictor changes and next indices.
  struct From {
    const Node& node;
    uint32_t at;
    int32_t sample;
    const int32_t* deltas;
    const int32_t* next;  // by magnitude
    bool clamps;          // whether any code takes the predictor past a limit
  };

  // Tries the greedy code's magnitude and its neighbours, with `classes`
  // the cheapest code that shrinks the step (magnitude 3) or grows it
  // (magnitude 4) when the neighbours hold none, and with `extremes` the
  // codes that reach furthest.
  void Expand(const Node& node, uint32_t at, int32_t sample) {
    const EncoderRow& row = EncoderRows[static_cast<size_t>(node.index)];
    const int32_t* deltas = &DeltaTable[static_cast<size_t>(node.index) * 16];
    const bool clamps = node.predictor + deltas[7] > 32767 || node.predictor + deltas[15] < -32768;
    const From from{node, at, sample, deltas, row.next, clamps};
    const int32_t diff = sample - node.predictor;
    const uint32_t greedy = node.known ? node.greedy : GreedyMagnitude(diff, row) | SignBit(diff);
    const int magnitude = static_cast<int>(greedy & 7);
    const uint32_t sign = greedy & 8;
    const int low = std::max(0, magnitude - effort_.below);
    const int high = std::min(7, magnitude + effort_.above);
    // The paths the greedy code and its next neighbour lead to, which set
    // Prune's first bound.
    const int neighbour = magnitude < high ? magnitude + 1 : std::max(low, magnitude - 1);
    for (int m = low; m <= high; ++m) {
      const uint32_t reached = Try(from, static_cast<uint32_t>(m) | sign);
      if (m == magnitude) greedyChildren_[at] = reached;
      if (m == neighbour) neighbourChildren_[at] = reached;
    }
    if (effort_.crossZero && low == 0) Try(from, sign ^ 8);
    if (effort_.classes) {
      if (low > 3) Try(from, 3 | sign);
      if (high < 4) Try(from, 4 | sign);
    }
    if (effort_.extremes) TryExtremes(from, sign, high);
  }

  // The largest code of the greedy code's sign (the step's fastest
  // growth); and where a code may reach a clamp, the largest of the other
  // sign (the way to sit at the clamp with the step kept large) and the
  // smallest code above `high` that clamps: the greedy choice ignores the
  // clamp, so it may miss the code that lands exactly on the limit.
  // Elsewhere the other sign's largest code only crowds a narrow beam with
  // paths its short look ahead ranks too well (on short resonances and
  // struck chords, it cost a dB), and a tenth of the time.
  void TryExtremes(const From& from, uint32_t sign, int high) {
    for (int m = high + 1; from.clamps && m < 7; ++m) {
      const int32_t reached = from.node.predictor + from.deltas[static_cast<uint32_t>(m) | sign];
      if (reached != ClampSample(reached)) {
        Try(from, static_cast<uint32_t>(m) | sign);
        break;
      }
    }
    if (high < 7) Try(from, 7 | sign);
    if (from.clamps) Try(from, 7 | (sign ^ 8));
  }

  // Returns the number of the path the code's state is held in.
  uint32_t Try(const From& from, uint32_t code) {
    const int32_t reached = from.node.predictor + from.deltas[code];
    const int32_t predictor = from.clamps ? ClampSample(reached) : reached;
    const int32_t index = from.next[code & 7];
    const int64_t error = from.sample - predictor;
    const int64_t cost = from.node.cost + error * error;
    const uint32_t key = static_cast<uint32_t>(index) << 16 |
                         static_cast<uint32_t>(predictor + 32768) >> shift_[index];
    const Node made{cost, predictor, index,           static_cast<uint16_t>(from.at << 4 | code),
                    0,    false,     from.node.anchor};
    for (uint32_t slotAt = (key * 0x9E3779B1u) >> hashShift_;; slotAt = (slotAt + 1) & mask_) {
      Slot& slot = slots_[slotAt];
      if (slot.stamp != stamp_) {
        slot = Slot{stamp_, key, static_cast<uint32_t>(nextCount_)};
        next_[nextCount_] = made;
        return static_cast<uint32_t>(nextCount_++);
      }
      if (slot.key == key) {
        Node& held = next_[slot.node];
        if (cost < held.cost) held = made;
        return slot.node;
      }
    }
  }

  // The squared error of coding `count` more samples greedily from a node;
  // the usual counts are unrolled.
  static int64_t GreedyAhead(const Node& node, const int32_t* ahead, int count, uint32_t& first) {
    switch (count) {
      case 1:
        return GreedyAheadOf(node, ahead, std::integral_constant<int, 1>(), first);
      case 2:
        return GreedyAheadOf(node, ahead, std::integral_constant<int, 2>(), first);
      default:
        return GreedyAheadOf(node, ahead, count, first);
    }
  }

  // ... and the first of those codes, in `first`.
  template <typename Count>
  static int64_t GreedyAheadOf(const Node& node, const int32_t* ahead, Count count,
                               uint32_t& first) {
    int32_t predictor = node.predictor;
    StepAt at(node.index);
    int64_t total = 0;
    for (int j = 0; j < count; ++j) {
      const int32_t diff = ahead[j] - predictor;
      const uint32_t magnitude = GreedyMagnitude(diff, *at.row);
      const uint32_t code = magnitude | SignBit(diff);
      if (j == 0) first = code;
      predictor = ClampSample(predictor + at.deltas[code]);
      at = StepAt(at.row->next[magnitude]);
      const int64_t error = ahead[j] - predictor;
      total += error * error;
    }
    return total;
  }

  // A path's rank: its cost plus what coding the next few samples greedily
  // from it would add, then, of paths that score the same (on a plateau at
  // the clamp, many do), the larger step first: it is ready for what
  // follows. Costs are relative to the cheapest path's (Step), so the
  // product stays far inside 64 bits.
  // The path keeps the greedy code for the next sample it found, which the
  // next sample's expansion needs.
  static int64_t Score(Node& node, const int32_t* ahead, int aheadCount) {
    uint32_t first = 0;
    const int64_t score = (node.cost + GreedyAhead(node, ahead, aheadCount, first)) * 128 +
                          (MaxStepIndex - node.index);
    node.greedy = static_cast<uint8_t>(first);
    node.known = aheadCount > 0;
    return score;
  }

  // The k-th smallest of `count` values (1 <= k <= count), counting equal
  // ones apart, without changing them. Each pass splits the values still in
  // question about the median of three of them, writing every value to
  // both sides and counting only where it belongs: which side a value falls
  // on is unpredictable, and a branch on it costs more than the stores.
  static int64_t KthSmallest(const int64_t* values, size_t count, size_t k, int64_t* scratch) {
    // Each pass reads one of three buffers and writes the two others, so
    // nothing is copied back; the first reads the values in place of the
    // third.
    int64_t* const buffers[3] = {scratch, scratch + count, scratch + 2 * count};
    const int64_t* held = values;
    int heldAt = 2;
    size_t rank = k - 1;  // counting from 0
    while (count > 2) {
      int64_t* less = buffers[(heldAt + 1) % 3];
      int64_t* more = buffers[(heldAt + 2) % 3];
      const int64_t a = held[0], b = held[count / 2], c = held[count - 1];
      const int64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
      size_t below = 0, above = 0;
      for (size_t i = 0; i < count; ++i) {
        const int64_t value = held[i];
        less[below] = value;
        below += value < pivot;
        more[above] = value;
        above += value > pivot;
      }
      if (rank < below) {
        held = less;
        heldAt = (heldAt + 1) % 3;
        count = below;
      } else if (rank >= count - above) {
        rank -= count - above;
        held = more;
        heldAt = (heldAt + 2) % 3;
        count = above;
      } else {
        return pivot;
      }
    }
    return count == 1 ? held[0]
                      : (rank == 0 ? std::min(held[0], held[1]) : std::max(held[0], held[1]));
  }

  static constexpr int64_t Unscored = INT64_MIN;  // a path's score before Prune

  // Keeps the `width` paths that score best: a path whose step suits what
  // comes next is worth more than its error so far says. Some `width`
  // paths are scored first, the greedy codes' children and then their
  // neighbours' where they are as many (they are nearly the cheapest), else
  // the `width` cheapest. The
  // `width`-th best score is no worse than the worst of theirs, `bound`,
  // and a path's score is at least its cost times 128: a path costing more
  // than `bound` cannot rank among the best, so it is dropped without the
  // look ahead. Which paths set the bound changes only how many are
  // scored, never which are kept.
  void Prune(const int32_t* ahead, int aheadCount) {
    int64_t* scores = scores_.data();
    int64_t* keys = scores + most_;
    const size_t width = static_cast<size_t>(effort_.width);
    std::fill(scores, scores + nextCount_, Unscored);
    // The first paths to score, each once, listed without a branch on
    // whether two paths' codes met in one state.
    uint32_t* rankedAt = rankedAt_.data();
    size_t scored = 0;
    for (size_t j = 0; j < 2 * currentCount_ && scored < width; ++j) {
      const uint32_t i =
          j < currentCount_ ? greedyChildren_[j] : neighbourChildren_[j - currentCount_];
      rankedAt[scored] = i;
      scored += scores[i] == Unscored;
      scores[i] = Unscored + 1;
    }
    int64_t bound = 0;
    for (size_t j = 0; j < scored; ++j) {
      const uint32_t i = rankedAt[j];
      scores[i] = Score(next_[i], ahead, aheadCount);
      bound = std::max(bound, scores[i]);
    }
    if (scored < width) bound = BoundOfCheapest(ahead, aheadCount);
    // The paths that may rank are listed without a branch on their cost
    // (which is unpredictable), then scored; then the ranked paths' scores
    // and numbers are listed, in the paths' order.
    size_t listed = 0;
    for (size_t i = 0; i < nextCount_; ++i) {
      rankedAt[listed] = static_cast<uint32_t>(i);
      listed += (scores[i] == Unscored) & (next_[i].cost * 128 <= bound);
    }
    for (size_t j = 0; j < listed; ++j)
      scores[rankedAt[j]] = Score(next_[rankedAt[j]], ahead, aheadCount);
    size_t ranked = 0;
    for (size_t i = 0; i < nextCount_; ++i) {
      keys[ranked] = scores[i];
      rankedAt[ranked] = static_cast<uint32_t>(i);
      ranked += scores[i] != Unscored;
    }
    const int64_t limit = KthSmallest(keys, ranked, width, scratch_.data());
    // The kept paths' numbers are listed without a branch on the score
    // (which paths are kept is unpredictable), then only they are moved.
    uint32_t* keptAt = keptAt_.data();
    size_t kept = 0;
    for (size_t r = 0; r < ranked && kept < width; ++r) {
      keptAt[kept] = rankedAt[r];
      kept += keys[r] <= limit;
    }
    for (size_t j = 0; j < kept; ++j) next_[j] = next_[keptAt[j]];
    nextCount_ = kept;
  }

  // Scores the `width` cheapest paths (costs ranked with the path's number
  // in their low bits, so that no two are equal) and returns the worst of
  // their scores.
  int64_t BoundOfCheapest(const int32_t* ahead, int aheadCount) {
    constexpr int NumberBits = 12;
    static_assert(MaxWidth * MaxCodesTried <= 1 << NumberBits, "path numbers fit in the low bits");
    int64_t* scores = scores_.data();
    int64_t* keys = scores + most_;
    for (size_t i = 0; i < nextCount_; ++i)
      keys[i] = next_[i].cost << NumberBits | static_cast<int64_t>(i);
    const int64_t cheapest =
        KthSmallest(keys, nextCount_, static_cast<size_t>(effort_.width), scratch_.data());
    int64_t bound = 0;
    for (size_t i = 0; i < nextCount_; ++i) {
      if (keys[i] > cheapest) continue;
      if (scores[i] == Unscored) scores[i] = Score(next_[i], ahead, aheadCount);
      bound = std::max(bound, scores[i]);
    }
    return bound;
  }

  const SearchEffort effort_;
  const size_t most_;  // the most paths one sample can make: width x codes tried
  std::vector<uint16_t> trace_;
  std::vector<Node> nodes_;
  std::vector<int64_t> scores_;
  std::vector<int64_t> scratch_;
  std::vector<uint32_t> greedyChildren_;  // per path, the path its greedy code leads to
  std::vector<uint32_t> neighbourChildren_;
  std::vector<uint32_t> keptAt_;
  std::vector<uint32_t> rankedAt_;
  std::vector<Slot> slots_;
  Node* current_;
  Node* next_;
  size_t currentCount_ = 0;
  size_t nextCount_ = 0;
  uint32_t mask_ = 0;
  int hashShift_ = 32;  // the top bits of a multiplicative hash pick the slot
  uint32_t stamp_ = 0;
  int shift_[StepCount] = {};
};

}  // namespace

ADPCMState StepState(ADPCMState state, uint32_t code) {
  ApplyCode(code, state.predictor, state.index);
  return state;
}

namespace {

// An onset: the `count` samples after sample k move (from it) eight times
// further than the as many before it did, and by more than 1024. (Four
// times and 256 also took the slow rise of a voice out of near silence for
// one, where ranking over the longer look ahead costs a little.)
template <typename SampleAt>
bool IsOnsetAhead(const SampleAt& sampleAt, int32_t k, const int32_t* ahead, int count) {
  const int32_t now = sampleAt(k);
  int32_t before = 0;
  for (int j = 1; j <= count && j <= k; ++j)
    before = std::max(before, std::abs(sampleAt(k - j) - now));
  int32_t after = 0;
  for (int j = 0; j < count; ++j) after = std::max(after, std::abs(ahead[j] - now));
  return after > 8 * before + 1024;
}

// The samples after the last one searched, as the search ranked its paths
// over them: empty where the input ends there.
struct LookAhead {
  int32_t samples[MaxLookahead];
  int count = 0;
};

// Runs a search over `count` samples (and `readableAfter` more that may be
// looked at) into `out`, calling meet(k, search) after sample k; when it
// returns true the search stops there. `last` is left holding what the
// paths were ranked over after the last sample.
template <typename Meet>
void RunSearch(BeamSearch& search, const SearchEffort& effort, const uint8_t* samples,
               int32_t count, int32_t readableAfter, uint8_t* out, LookAhead& last, Meet meet) {
  const auto sampleAt = [samples](int32_t k) {
    return static_cast<int32_t>(ReadSampleLE(samples + 2 * static_cast<size_t>(k)));
  };
  const int most = std::min(std::max(effort.lookahead, effort.onsetLookahead), MaxLookahead);
  int32_t* ahead = last.samples;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t sample = sampleAt(k);
    const int known = static_cast<int>(
        std::min<int64_t>(most, int64_t{count} - 1 - k + std::max(readableAfter, 0)));
    for (int j = 0; j < known; ++j) ahead[j] = sampleAt(k + 1 + j);
    int aheadCount = std::min(effort.lookahead, known);
    if (effort.onsetLookahead > aheadCount && IsOnsetAhead(sampleAt, k, ahead, known))
      aheadCount = known;
    last.count = aheadCount;
    search.Step(sample, k, out, ahead, aheadCount);
    if (meet(k, search)) return;
  }
}

}  // namespace

void ADPCMSearchEncodeWith(const SearchEffort& effort, ADPCMState* state, const uint8_t* samples,
                           int32_t count, uint8_t* out, std::atomic<uint64_t>* bytesSearched,
                           int32_t readableAfter) {
  if (count <= 0) return;
  BeamSearch search(effort, *state);
  LookAhead last;
  // Counted every few thousand samples: often enough for a progress
  // display, too seldom for the shared counter to cost anything.
  constexpr int32_t CountEvery = 1 << 13;
  RunSearch(search, effort, samples, count, readableAfter, out, last,
            [bytesSearched](int32_t k, const BeamSearch&) {
              if (bytesSearched && (k + 1) % CountEvery == 0)
                bytesSearched->fetch_add(2 * CountEvery, std::memory_order_relaxed);
              return false;
            });
  *state = search.Finish(count, out, -1, last.samples, last.count);
  if (bytesSearched)
    bytesSearched->fetch_add(2 * static_cast<uint64_t>(count % CountEvery),
                             std::memory_order_relaxed);
}

int32_t ADPCMSearchEncodeToMeet(const SearchEffort& effort, ADPCMState start, ADPCMState planned,
                                const uint8_t* samples, int32_t count, uint8_t* out,
                                ADPCMState* end, int32_t readableAfter) {
  if (count <= 0) return 0;
  BeamSearch search(effort, start);
  LookAhead last;
  int32_t met = -1;
  RunSearch(search, effort, samples, count, readableAfter, out, last,
            [&](int32_t k, BeamSearch& beam) {
              // The planned codes at k are read before any decision can overwrite
              // them: decisions reach no further than a span behind.
              planned = StepState(planned, CodeAt(out, k));
              const int32_t node = beam.Find(planned);
              if (node < 0) return false;
              const uint8_t kept = out[(k + 1) / 2];
              beam.Finish(k + 1, out, node);
              if (!(k & 1))
                out[(k + 1) / 2] = static_cast<uint8_t>((out[(k + 1) / 2] & 0xF0) | (kept & 0x0F));
              met = k + 1;
              return true;
            });
  if (met >= 0) return met;
  *end = search.Finish(count, out, -1, last.samples, last.count);
  return count;
}

}  // namespace adpcm68
