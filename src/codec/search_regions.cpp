// SPDX-License-Identifier: MIT
// The highest quality's search: no one effort is best on every signal (a
// wide beam merging states coarsely finds more on struck chords, squares
// and short resonances, and loses a little on a voice), so each region of
// the input is searched with each of several efforts, all from the state
// the regions before it end in, and keeps the codes that decode closest.
#include <algorithm>
#include <cstring>
#include <vector>

#include "chunking.h"
#include "search.h"

namespace adpcm68 {

namespace {

// The codes of a region are kept `Region` samples at a time, each effort
// judged on `Overlap` samples more, so that a search that ends its region
// in a state poorly placed for what follows is seen to.
constexpr int32_t Region = 8192;
constexpr int32_t Overlap = 1024;
static_assert(Region % 2 == 0, "regions start at whole bytes");

struct Trial {
  uint64_t error;
  ADPCMState atRegionEnd;
};

// The coarse effort wins "clearly" where its error is below nine tenths of
// the first effort's.
bool WonClearly(uint64_t coarse, uint64_t first) { return coarse < first - first / 10; }

// The squared error of `count` codes decoded from `from`, and the state
// after the first `body` of them.
Trial Judge(const uint8_t* samples, int32_t count, int32_t body, const uint8_t* codes,
            ADPCMState from) {
  Trial trial{0, from};
  ADPCMState state = from;
  for (int32_t k = 0; k < count; ++k) {
    state = StepState(state, CodeAt(codes, k));
    const int64_t error = ReadSampleLE(samples + 2 * static_cast<size_t>(k)) - state.predictor;
    trial.error += static_cast<uint64_t>(error * error);
    if (k + 1 == body) trial.atRegionEnd = state;
  }
  return trial;
}

}  // namespace

void ADPCMSearchEncodeChoosing(const SearchPlan& plan, ADPCMState* state, const uint8_t* samples,
                               int32_t count, uint8_t* out, std::atomic<uint64_t>* bytesSearched,
                               int32_t readableAfter) {
  if (plan.count <= 1) {
    ADPCMSearchEncodeWith(plan.efforts[0], state, samples, count, out, bytesSearched,
                          readableAfter);
    return;
  }
  if (count <= 0) return;
  const size_t trialBytes = StreamBytesFor(Region + Overlap);
  const int tried = plan.count + (plan.widened ? 1 : 0);
  std::vector<uint8_t> trials(trialBytes * static_cast<size_t>(tried));
  for (int32_t at = 0; at < count; at += Region) {
    const int32_t body = std::min(Region, count - at);
    const int32_t searched = std::min(Region + Overlap, count - at);
    const auto after = static_cast<int32_t>(std::min<int64_t>(
        MaxLookahead, int64_t{count} - at - searched + std::max(readableAfter, 0)));
    const uint8_t* from = samples + 2 * static_cast<size_t>(at);
    int best = 0;
    Trial bestTrial{UINT64_MAX, *state};
    uint64_t firstError = 0;
    const auto tryEffort = [&](const SearchEffort& effort, int e) {
      uint8_t* codes = &trials[trialBytes * static_cast<size_t>(e)];
      ADPCMState end = *state;
      ADPCMSearchEncodeWith(effort, &end, from, searched, codes, nullptr, after);
      const Trial trial = Judge(from, searched, body, codes, *state);
      if (e == 0) firstError = trial.error;
      // Ties keep the earlier effort, so the choice depends on the input alone.
      if (trial.error < bestTrial.error) {
        best = e;
        bestTrial = trial;
      }
    };
    for (int e = 0; e < plan.count; ++e) tryEffort(plan.efforts[e], e);
    if (plan.widened && best == 1 && WonClearly(bestTrial.error, firstError))
      tryEffort(*plan.widened, plan.count);
    std::memcpy(out + at / 2, &trials[trialBytes * static_cast<size_t>(best)],
                StreamBytesFor(static_cast<uint32_t>(body)));
    *state = bestTrial.atRegionEnd;
    if (bytesSearched)
      bytesSearched->fetch_add(2 * static_cast<uint64_t>(body), std::memory_order_relaxed);
  }
}

}  // namespace adpcm68
