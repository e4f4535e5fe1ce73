// SPDX-License-Identifier: MIT
#include <soxr.h>

#include "resampler.h"

namespace adpcm68 {

struct Resampler::State {
  soxr_t soxr = nullptr;
  ~State() {
    if (soxr) soxr_delete(soxr);
  }
};

bool Resampler::Available() { return true; }

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

bool Resampler::Start(double inRate, double outRate, std::string& error) {
  state_ = std::make_unique<State>();
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t failure = nullptr;
  state_->soxr = soxr_create(inRate, outRate, 1, &failure, &io, &quality, nullptr);
  if (failure || !state_->soxr) {
    error = std::string("the resampler cannot start: ") + (failure ? failure : "unknown error");
    return false;
  }
  return true;
}

bool Resampler::Process(const float* in, size_t count, std::vector<float>& out,
                        std::string& error) {
  // Room for what `count` input samples can give at any ratio, in pieces.
  constexpr size_t Piece = 1 << 14;
  float buffer[Piece];
  size_t used = 0;
  for (;;) {
    size_t taken = 0;
    size_t given = 0;
    const soxr_error_t failure = soxr_process(state_->soxr, in ? in + used : nullptr,
                                              in ? count - used : 0, &taken, buffer, Piece, &given);
    if (failure) {
      error = std::string("the resampler failed: ") + failure;
      return false;
    }
    out.insert(out.end(), buffer, buffer + given);
    used += taken;
    // Input: until it is all taken and nothing more comes out at once.
    // Flush: until the resampler has nothing left.
    if (in ? used == count && given < Piece : given == 0) return true;
  }
}

}  // namespace adpcm68
