// SPDX-License-Identifier: MIT
// A batch's commit: its outputs flushed together, then named.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "file_replacement.h"
#include "output_placement.h"
#include "wavfile.h"

namespace adpcm68 {

namespace {

// Flushes the outputs together, then names each and flushes their folders.
// Short of memory for its lists, it flushes and names each on its own, so
// that no finished output is lost for the want of a list; a failure it has
// no memory to report is not reported.
std::vector<BatchFailure> CommitHeld(std::vector<HeldOutput>& outputs) {
  std::vector<BatchFailure> failures;
  if (outputs.empty()) return failures;
  FileSizeSignalHeld held;
  bool flushed = false;
  std::vector<std::string> placed;
  bool listed = true;
  try {
    std::vector<std::FILE*> files;
    files.reserve(outputs.size());
    for (const HeldOutput& output : outputs) files.push_back(output.file);
    // One output is flushed by its own flush, which waits for nothing else
    // the file system holds.
    flushed = files.size() > 1 && FlushFileSystemsOf(files);
    placed.reserve(outputs.size());
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  for (HeldOutput& output : outputs) {
    int systemError = 0;
    ConvertStatus status = ConvertStatus::Done;
    if (!flushed && !FlushToDisk(output.file, systemError)) {
      DropTemporary(output.file, output.temporaryPath);
      status = ConvertStatus::TargetWriteFailed;
    } else if (!PlaceTemporary(output.file, output.temporaryPath, output.target, output.exclusive,
                               systemError)) {
      status = PlacementFailure(output.exclusive, systemError);
    } else if (listed) {
      placed.push_back(output.target);  // room reserved
    } else {
      SyncFolderOf(output.target);
    }
    output.file = nullptr;
    if (status == ConvertStatus::Done) continue;
    try {
      failures.push_back({output.name, status, systemError});
    } catch (const std::bad_alloc&) {
    }
  }
  outputs.clear();
  try {
    SyncFoldersOf(placed);
  } catch (const std::bad_alloc&) {
    // Best effort, as every folder's flush.
  }
  return failures;
}

}  // namespace

OutputBatch::OutputBatch(size_t group, uint32_t longestHoldMilliseconds) : state_(new State) {
  state_->group = std::max<size_t>(group, 1);
  state_->capacity = 4 * state_->group;
  state_->longestHold = std::chrono::milliseconds(longestHoldMilliseconds);
}

OutputBatch::~OutputBatch() {
  // Takes no lock, so no other thread may still be using the batch.
  for (HeldOutput& output : state_->held) DropTemporary(output.file, output.temporaryPath);
}

void OutputBatch::LeaveDescriptorsFree(size_t count) {
  const size_t free = FreeDescriptors();
  std::lock_guard<std::mutex> lock(state_->mutex);
  const size_t room = free > count ? free - count : 0;
  state_->capacity = std::min(4 * state_->group, room);
  // A group due before the batch is full, so that outputs are still taken
  // while it is committed.
  state_->group = std::max<size_t>(1, std::min(state_->group, state_->capacity / 2));
}

// Marks the batch as committing for its life, and then not, whatever
// the commit throws, waking whoever waits for it.
class CommittingMark {
 public:
  explicit CommittingMark(OutputBatch::State& state) : state_(state) {}
  ~CommittingMark() {
    {
      std::lock_guard<std::mutex> lock(state_.mutex);
      state_.committing = false;
      state_.committingCount = 0;
    }
    state_.committed.notify_all();
  }
  CommittingMark(const CommittingMark&) = delete;
  CommittingMark& operator=(const CommittingMark&) = delete;

 private:
  OutputBatch::State& state_;
};

std::vector<BatchFailure> OutputBatch::CommitGroup() {
  std::vector<HeldOutput> outputs;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->committing || state_->held.empty()) return {};
    const bool full = state_->held.size() >= state_->group;
    const bool waited =
        std::chrono::steady_clock::now() - state_->firstHeldAt >= state_->longestHold;
    if (!full && !waited) return {};
    state_->committing = true;
    state_->committingCount = state_->held.size();
    outputs.swap(state_->held);
  }
  const CommittingMark mark(*state_);
  return CommitHeld(outputs);
}

std::vector<BatchFailure> OutputBatch::CommitAll() {
  std::vector<HeldOutput> outputs;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->committed.wait(lock, [&] { return !state_->committing; });
    state_->committing = true;
    state_->committingCount = state_->held.size();
    outputs.swap(state_->held);
  }
  const CommittingMark mark(*state_);
  return CommitHeld(outputs);
}

}  // namespace adpcm68
