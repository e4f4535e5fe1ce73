// SPDX-License-Identifier: MIT
// What OutputFile (file_io.cpp) and OutputBatch (output_batch.cpp) share:
// the outputs a batch holds and the closing of a whole temporary under its
// target's name. A batch's commit is a file of its own, so that a program
// that commits no batch (the DLL) links none of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "wavfile.h"

namespace adpcm68 {

// A whole temporary held by a batch, its bytes written but not flushed.
struct HeldOutput {
  std::FILE* file = nullptr;
  std::string temporaryPath;  // empty for an unnamed one
  std::string target;
  bool exclusive = false;
  std::string name;
};

struct OutputBatch::State {
  size_t group = 0;
  size_t capacity = 0;  // the most held at once
  std::chrono::steady_clock::duration longestHold{};
  std::mutex mutex;
  std::condition_variable committed;  // a commit in progress has ended
  std::vector<HeldOutput> held;
  size_t committingCount = 0;                         // taken from held by the commit in progress
  std::chrono::steady_clock::time_point firstHeldAt;  // of the oldest held
  bool committing = false;
};

// Closes a temporary that is not to be named and removes it.
void DropTemporary(std::FILE* file, const std::string& temporaryPath);

// Closes a whole, flushed temporary and gives it the target's name, unless
// every output was abandoned meanwhile.
bool PlaceTemporary(std::FILE* file, const std::string& temporaryPath, const std::string& target,
                    bool exclusive, int& systemError);

// The status of an output that could not be given its name.
ConvertStatus PlacementFailure(bool exclusive, int systemError);

}  // namespace adpcm68
