// SPDX-License-Identifier: MIT
// The default audio output for playback, one implementation per platform:
// 16-bit mono little-endian samples at a given rate.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace adpcm68::tool {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Queues `count` samples, waiting for room until `stop` is set (by a
  // signal handler). False when playback failed (error() says why) or was
  // stopped.
  virtual bool Play(const uint8_t* samples, size_t count,
                    const volatile std::sig_atomic_t& stop) = 0;

  // Samples queued but not yet heard.
  virtual uint64_t Pending() = 0;

  // Waits until everything queued has been heard, or until `stop` is set,
  // when the rest is dropped.
  virtual void Finish(const volatile std::sig_atomic_t& stop) = 0;

  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Null, with the reason in `reason`, when there is no output to open.
std::unique_ptr<AudioOutput> OpenAudioOutput(uint32_t rate, std::string& reason);

}  // namespace adpcm68::tool
