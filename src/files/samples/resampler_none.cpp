// SPDX-License-Identifier: MIT
#include "resampler.h"

namespace adpcm68 {

struct Resampler::State {};

bool Resampler::Available() { return false; }

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

bool Resampler::Start(double, double, std::string& error) {
  error = "this build has no resampler (it was built without libsoxr)";
  return false;
}

bool Resampler::Process(const float*, size_t, std::vector<float>&, std::string& error) {
  error = "this build has no resampler";
  return false;
}

}  // namespace adpcm68
