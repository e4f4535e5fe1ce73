// SPDX-License-Identifier: MIT
// Playback through the waveform-audio output's default device (the wave
// mapper), so that Windows plays where the user has set it to. A few
// buffers are queued at a time; the device signals an event as each is
// done, which is waited on in short steps, so a stop is seen at once.
#include <windows.h>
// mmsystem.h needs the types windows.h defines.
#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio_output.h"
#include "files/files.h"

namespace adpcm68::tool {

namespace {

constexpr size_t BufferCount = 8;
constexpr size_t BufferSamples = 4096;  // about 93 ms at 44100 Hz
constexpr DWORD WaitMilliseconds = 50;

std::string Reason(MMRESULT result) {
  wchar_t text[MAXERRORLENGTH] = L"";
  if (waveOutGetErrorTextW(result, text, MAXERRORLENGTH) != MMSYSERR_NOERROR || !text[0])
    return "error " + std::to_string(result);
  std::string reason;
  unicode::UTF16ToUTF8(reinterpret_cast<const char16_t*>(text), reason);
  return reason;
}

class WaveOutput : public AudioOutput {
 public:
  WaveOutput(HWAVEOUT device, HANDLE done, uint32_t rate)
      : device_(device), done_(done), rate_(rate) {
    for (Buffer& buffer : buffers_) buffer.samples.resize(BufferSamples * 2);
  }

  ~WaveOutput() override {
    // Anything still queued is dropped: playback was stopped or failed.
    if (AnyQueued()) waveOutReset(device_);
    for (Buffer& buffer : buffers_)
      if (buffer.header.dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(device_, &buffer.header, sizeof buffer.header);
    waveOutClose(device_);
    CloseHandle(done_);
  }

  bool Play(const uint8_t* samples, size_t count, const volatile std::sig_atomic_t& stop) override {
    while (count > 0) {
      if (stop) return false;
      Buffer* free = FreeBuffer();
      if (!free) {
        WaitForSingleObject(done_, WaitMilliseconds);
        continue;
      }
      const size_t take = std::min(count, BufferSamples);
      std::memcpy(free->samples.data(), samples, take * 2);
      if (!Queue(*free, take)) return false;
      samples += take * 2;
      count -= take;
    }
    return true;
  }

  uint64_t Pending() override {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR ||
        time.wType != TIME_SAMPLES || time.u.sample > queued_)
      return 0;
    return queued_ - time.u.sample;
  }

  // A buffer is done once the device has taken it, which may be before it
  // is heard: the position then says how far playback has come. A device
  // whose position stops short is waited for no longer than the time the
  // rest would take, and a little more.
  void Finish(const volatile std::sig_atomic_t& stop) override {
    while (!stop && AnyQueued()) WaitForSingleObject(done_, WaitMilliseconds);
    const DWORD rest = static_cast<DWORD>(Pending() * 1000 / rate_) + 500;
    const DWORD start = GetTickCount();
    while (!stop && Pending() > 0 && GetTickCount() - start < rest) Sleep(WaitMilliseconds / 2);
    if (stop) waveOutReset(device_);
  }

 private:
  struct Buffer {
    WAVEHDR header{};
    std::vector<char> samples;
  };

  // A buffer the device is not playing, made ready to be filled again.
  Buffer* FreeBuffer() {
    for (Buffer& buffer : buffers_) {
      if (buffer.header.dwFlags & WHDR_INQUEUE) continue;
      if (buffer.header.dwFlags & WHDR_PREPARED)
        waveOutUnprepareHeader(device_, &buffer.header, sizeof buffer.header);
      return &buffer;
    }
    return nullptr;
  }

  bool Queue(Buffer& buffer, size_t samples) {
    buffer.header = WAVEHDR{};
    buffer.header.lpData = buffer.samples.data();
    buffer.header.dwBufferLength = static_cast<DWORD>(samples * 2);
    MMRESULT result = waveOutPrepareHeader(device_, &buffer.header, sizeof buffer.header);
    if (result == MMSYSERR_NOERROR)
      result = waveOutWrite(device_, &buffer.header, sizeof buffer.header);
    if (result != MMSYSERR_NOERROR) {
      error_ = "audio output failed: " + Reason(result);
      return false;
    }
    queued_ += samples;
    return true;
  }

  bool AnyQueued() const {
    for (const Buffer& buffer : buffers_)
      if (buffer.header.dwFlags & WHDR_INQUEUE) return true;
    return false;
  }

  HWAVEOUT device_;
  HANDLE done_;
  uint32_t rate_;
  Buffer buffers_[BufferCount];
  uint64_t queued_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> OpenAudioOutput(uint32_t rate, std::string& reason) {
  const HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!done) {
    reason = "no audio output device could be opened: no event for it";
    return nullptr;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = rate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = rate * 2;
  HWAVEOUT device = nullptr;
  const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format,
                                      reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT);
  if (result != MMSYSERR_NOERROR) {
    CloseHandle(done);
    reason = result == WAVERR_BADFORMAT
                 ? "the audio output cannot play 16-bit mono at " + std::to_string(rate) + " Hz"
                 : "no audio output device could be opened: " + Reason(result);
    return nullptr;
  }
  return std::make_unique<WaveOutput>(device, done, rate);
}

}  // namespace adpcm68::tool
