// SPDX-License-Identifier: MIT
// A waveform-audio input driven by the test: it hands back the queued buffer
// when told to, from whichever thread calls it, and can fail any step. A
// program linked with it records from it: it defines PlatformWaveIn.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "files/recorder/recorder.h"

namespace adpcm68::test {

class FakeWaveIn {
 public:
  // The device's entry points are plain functions, so there is one fake.
  static FakeWaveIn& Instance();

  // Forgets every call and setting.
  void Reset();

  // Results the next steps give.
  WaveInResult openResult = WaveInResult::NoError;
  WaveInResult addResult = WaveInResult::NoError;
  WaveInResult startResult = WaveInResult::NoError;
  // When set, stop hands the queued buffer back with this many bytes.
  uint32_t partialBytesAtStop = 0;
  // When set, stop then hands the buffer back full, up to this many times
  // for as long as it is queued again, as a device that captures faster
  // than real time does while it drains.
  int fullBuffersAtStop = 0;
  // The buffers stop handed back.
  int HandedBackAtStop();

  // Fills the queued buffer with `value` in every sample and hands it back
  // with WaveInMessage::Data. False when no buffer is queued or the device is closed.
  bool DeliverFull(int16_t value);
  // Sends any other message to the callback.
  void SendMessage(WaveInMessage message);

  std::vector<std::string> Calls();
  int OpenCount();

 private:
  friend struct FakeCalls;
  bool HandBack(uint32_t bytes, int16_t value);

  std::mutex mutex_;
  std::vector<std::string> calls_;
  WaveInCallback callback_ = nullptr;
  WaveInHeader* queued_ = nullptr;
  bool open_ = false;
  int16_t lastValue_ = 0;
  int handedBackAtStop_ = 0;
};

}  // namespace adpcm68::test
