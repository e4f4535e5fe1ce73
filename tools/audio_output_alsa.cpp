// SPDX-License-Identifier: MIT
// Playback through ALSA's "default" PCM, so a desktop's sound server or a
// bare system's hardware plays as the user has set it up. The PCM is
// non-blocking and waited on in short steps, so a stop is seen at once.
#include <alsa/asoundlib.h>

#include <chrono>
#include <thread>

#include "audio_output.h"

namespace adpcm68::tool {

namespace {

constexpr unsigned int LatencyMicroseconds = 200000;
constexpr int WaitMilliseconds = 50;

// ALSA's own diagnostics would garble the tool's messages.
void SilentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

class AlsaOutput : public AudioOutput {
 public:
  explicit AlsaOutput(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaOutput() override { snd_pcm_close(pcm_); }

  bool Play(const uint8_t* samples, size_t count, const volatile std::sig_atomic_t& stop) override {
    while (count > 0) {
      if (stop) return false;
      const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, samples, count);
      if (written == -EAGAIN || written == 0) {
        snd_pcm_wait(pcm_, WaitMilliseconds);
        continue;
      }
      if (written < 0) {
        // An underrun (the input came too slowly) is recovered from; the
        // listener hears a gap, not an error.
        if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) == 0) continue;
        error_ = std::string("audio output failed: ") + snd_strerror(static_cast<int>(written));
        return false;
      }
      samples += static_cast<size_t>(written) * 2;
      count -= static_cast<size_t>(written);
    }
    return true;
  }

  uint64_t Pending() override {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return static_cast<uint64_t>(delay);
  }

  void Finish(const volatile std::sig_atomic_t& stop) override {
    // A stream shorter than the start threshold has not started yet.
    if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
    while (!stop && snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && Pending() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(WaitMilliseconds / 2));
    if (stop) {
      snd_pcm_drop(pcm_);
      return;
    }
    snd_pcm_nonblock(pcm_, 0);
    snd_pcm_drain(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenAudioOutput(uint32_t rate, std::string& reason) {
  snd_lib_error_set_handler(SilentErrorHandler);
  snd_pcm_t* pcm = nullptr;
  int result = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (result < 0) {
    reason = std::string("no audio output device could be opened: ") + snd_strerror(result);
    return nullptr;
  }
  result = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                              LatencyMicroseconds);
  if (result < 0) {
    snd_pcm_close(pcm);
    reason = "the audio output cannot play 16-bit mono at " + std::to_string(rate) +
             " Hz: " + snd_strerror(result);
    return nullptr;
  }
  return std::make_unique<AlsaOutput>(pcm);
}

}  // namespace adpcm68::tool
