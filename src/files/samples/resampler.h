// SPDX-License-Identifier: MIT
// Sample-rate conversion of one channel of float samples, behind one small
// interface: libsoxr where the build found it, otherwise nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace adpcm68 {

class Resampler {
 public:
  // False when this build has no resampler.
  static bool Available();

  Resampler();
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Sets up inRate -> outRate; on failure, `error` says why.
  bool Start(double inRate, double outRate, std::string& error);
  // Resamples `count` samples, appending what comes out to `out`; a null
  // `in` ends the input and flushes the rest.
  bool Process(const float* in, size_t count, std::vector<float>& out, std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace adpcm68
