// SPDX-License-Identifier: MIT
// The searching encoder's parts, for the codec's own sources: streams that
// decode closer to the input than the greedy encoder's, found by a beam
// search over the coder state. Its whole-stream entry is in codec.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec.h"

namespace adpcm68 {

// How hard a search tries: how many paths survive each sample, which codes
// are tried from each (the greedy code's magnitude, `below` smaller and
// `above` larger ones, with crossZero the smallest code of the other sign,
// with classes the cheapest code that shrinks or grows the step), how close
// two predictors at one step index must be to count as one state (within
// step >> mergeBits; 16 and more: only equal ones), how many codes are
// decided at a time, and how many later samples rank the paths. With
// `extremes`, the largest code of the greedy code's sign is tried too (it
// grows the step fastest), and near a 16-bit limit the largest of the
// other sign and the smallest that takes the predictor to the clamp (they
// let it sit at the limit). Where the samples ahead
// jump further than those just coded moved, the paths are ranked over
// `onsetLookahead` samples instead, so that a path that grows its step
// before an onset is seen to pay.
struct SearchEffort {
  int width;
  int below;
  int above;
  bool crossZero;
  bool classes;
  int mergeBits;
  int span;       // codes are decided this many at a time, one to two spans late; even
  int lookahead;  // paths are ranked by their cost plus greedy coding of this many more
  bool extremes;
  int onsetLookahead;  // 0: none; at most MaxLookahead
};

// The most samples ahead a search looks, the widest beam, and the most
// codes tried from one path (below + above + 7 at most).
constexpr int MaxLookahead = 16;
constexpr int MaxWidth = 256;
constexpr int MaxCodesTried = 10;

// The effort of quality 1..MaxQuality (for the highest, the first of its
// plan's).
SearchEffort SearchEffortOf(int quality);

// How a quality searches: with one effort, or region by region with
// whichever of several decodes closest. Seams between chunks are searched
// again with the first. Where the second, coarser effort decodes a region
// clearly closer than the first (the signal's states crowd the beam),
// `widened`, where given, is tried there too.
struct SearchPlan {
  const SearchEffort* efforts;
  int count;
  const SearchEffort* widened = nullptr;
};
SearchPlan SearchPlanOf(int quality);

// One serial search from `state` over `count` little-endian samples into
// (count + 1) / 2 bytes at `out`; `state` becomes the state the stream ends
// in. Adds two a sample to `bytesSearched`, where given, as it goes. Where
// the input goes on past `count` (a chunk of a longer one), `readableAfter`
// says how many of the samples after it may be read: up to MaxLookahead of
// them rank the paths near the end as they rank them everywhere else, so
// that a path ready for an onset just past the end is the one kept.
void ADPCMSearchEncodeWith(const SearchEffort& effort, ADPCMState* state, const uint8_t* samples,
                           int32_t count, uint8_t* out,
                           std::atomic<uint64_t>* bytesSearched = nullptr,
                           int32_t readableAfter = 0);

// ADPCMSearchEncodeWith with a plan: with several efforts, each region of
// the input is searched with each, from the state the regions before it
// end in, and keeps the codes of the one whose codes decode closest over it
// and a little past it.
void ADPCMSearchEncodeChoosing(const SearchPlan& plan, ADPCMState* state, const uint8_t* samples,
                               int32_t count, uint8_t* out,
                               std::atomic<uint64_t>* bytesSearched = nullptr,
                               int32_t readableAfter = 0);

// Searches `count` samples from `start` into `out`, which already holds
// codes planned from the state `planned`, until one of the search's paths
// reaches the state the planned codes reach at the same sample; the planned
// codes from there on stand. Returns the number of samples coded again:
// `count` when no path met them, and then `*end` is the state the stream
// now ends in. `readableAfter` as for ADPCMSearchEncodeWith.
int32_t ADPCMSearchEncodeToMeet(const SearchEffort& effort, ADPCMState start, ADPCMState planned,
                                const uint8_t* samples, int32_t count, uint8_t* out,
                                ADPCMState* end, int32_t readableAfter = 0);

// The state after decoding one code from `state` (plain step index).
ADPCMState StepState(ADPCMState state, uint32_t code);

}  // namespace adpcm68
