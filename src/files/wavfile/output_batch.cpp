// A batch's commit: its outputs flushed together, then named.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "file_replacement.h"
#include "output_placement.h"
#include "wavfile.h"

namespace adpcm68 {

namespace {

// Flushes the outputs together, then names each and flushes their folders.
std::vector<BatchFailure> CommitHeld(std::vector<HeldOutput>& outputs) {
  std::vector<BatchFailure> failures;
  if (outputs.empty()) return failures;
  FileSizeSignalHeld held;
  std::vector<std::FILE*> files;
  for (const HeldOutput& output : outputs) files.push_back(output.file);
  // One output is flushed by its own flush, which waits for nothing else
  // the file system holds.
  const bool flushed = files.size() > 1 && FlushFileSystemsOf(files);
  std::vector<std::string> placed;
  for (HeldOutput& output : outputs) {
    int systemError = 0;
    if (!flushed && !FlushToDisk(output.file, systemError)) {
      DropTemporary(output.file, output.temporaryPath);
      failures.push_back({output.name, ConvertStatus::TargetWriteFailed, systemError});
    } else if (!PlaceTemporary(output.file, output.temporaryPath, output.target, output.exclusive,
                               systemError)) {
      failures.push_back(
          {output.name, PlacementFailure(output.exclusive, systemError), systemError});
    } else {
      placed.push_back(output.target);
    }
    output.file = nullptr;
  }
  outputs.clear();
  SyncFoldersOf(placed);
  return failures;
}

}  // namespace

OutputBatch::OutputBatch(size_t group) : state_(new State) {
  state_->group = std::max<size_t>(group, 1);
}

OutputBatch::~OutputBatch() {
  for (HeldOutput& output : state_->held) DropTemporary(output.file, output.temporaryPath);
}

std::vector<BatchFailure> OutputBatch::CommitGroup() {
  std::vector<HeldOutput> outputs;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->committing || state_->held.size() < state_->group) return {};
    state_->committing = true;
    outputs.swap(state_->held);
  }
  std::vector<BatchFailure> failures = CommitHeld(outputs);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->committing = false;
  return failures;
}

std::vector<BatchFailure> OutputBatch::CommitAll() {
  std::vector<HeldOutput> outputs;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    outputs.swap(state_->held);
  }
  return CommitHeld(outputs);
}

}  // namespace adpcm68
