// SPDX-License-Identifier: MIT
// The fake waveform-audio input of fake_wave_input.h.
#include "fake_wave_input.h"

namespace adpcm68::test {

namespace {

// Any non-null value: the fake has one device.
WaveInHandle const FakeHandle = reinterpret_cast<WaveInHandle>(uintptr_t{0xF00D});

}  // namespace

// The functions are static so that they fit the plain function table FakeDevice, and they reach
// the fake's private state as a friend. Record locks mutex_, which is not recursive, so each
// caller logs before taking the lock itself.
struct FakeCalls {
  static FakeWaveIn& Fake() { return FakeWaveIn::Instance(); }

  static void Record(const char* call) {
    std::lock_guard<std::mutex> lock(Fake().mutex_);
    Fake().calls_.push_back(call);
  }

  static WaveInResult Open(WaveInHandle* device, uint32_t, const WaveInFormat* format,
                           WaveInCallback callback, uintptr_t, uint32_t flags) {
    Record("open");
    FakeWaveIn& fake = Fake();
    if (fake.openResult != WaveInResult::NoError) return fake.openResult;
    // A result forced through openResult wins over this check. Otherwise only 44100 Hz, mono,
    // 16-bit input with a function callback opens.
    if (format->samplesPerSecond != 44100 || format->channels != 1 || format->bitsPerSample != 16 ||
        flags != WaveInCallbackFunction)
      return WaveInResult::BadFormat;
    {
      std::lock_guard<std::mutex> lock(fake.mutex_);
      fake.callback_ = callback;
      fake.open_ = true;
    }
    *device = FakeHandle;
    // Called with mutex_ released, since a callback that enters the fake again would otherwise
    // deadlock.
    callback(FakeHandle, WaveInMessage::Open, 0, 0, 0);
    return WaveInResult::NoError;
  }

  static WaveInResult Prepare(WaveInHandle, WaveInHeader* header, uint32_t) {
    Record("prepare");
    std::lock_guard<std::mutex> lock(Fake().mutex_);
    header->flags |= WaveInBufferPrepared;
    return WaveInResult::NoError;
  }

  static WaveInResult Add(WaveInHandle device, WaveInHeader* header, uint32_t) {
    FakeWaveIn& fake = Fake();
    std::lock_guard<std::mutex> lock(fake.mutex_);
    // Consecutive adds collapse into one entry, so the log does not depend on how often a buffer
    // was requeued: prepare, add, add, start reads prepare, add, start. Failed adds are logged
    // too.
    if (fake.calls_.empty() || fake.calls_.back() != "add") fake.calls_.push_back("add");
    if (device != FakeHandle) return WaveInResult::InvalidHandle;
    if (fake.addResult != WaveInResult::NoError) return fake.addResult;
    header->flags |= WaveInBufferQueued;
    fake.queued_ = header;
    return WaveInResult::NoError;
  }

  static WaveInResult Start(WaveInHandle) {
    Record("start");
    return Fake().startResult;
  }

  static WaveInResult Stop(WaveInHandle) {
    Record("stop");
    FakeWaveIn& fake = Fake();
    int handedBack = 0;
    // The partial buffer goes first and empties the queue, so a full one follows only if the
    // callback has added a buffer again. With 100 partial bytes, fullBuffersAtStop 3 and a
    // callback that requeues once, handedBack ends at 2.
    if (fake.partialBytesAtStop) handedBack += fake.HandBack(fake.partialBytesAtStop, 0x1234);
    for (int i = 0; i < fake.fullBuffersAtStop; ++i) {
      if (!fake.DeliverFull(0x4321)) break;
      ++handedBack;
    }
    std::lock_guard<std::mutex> lock(fake.mutex_);
    fake.handedBackAtStop_ += handedBack;
    return WaveInResult::NoError;
  }

  static WaveInResult Unprepare(WaveInHandle, WaveInHeader* header, uint32_t) {
    Record("unprepare");
    std::lock_guard<std::mutex> lock(Fake().mutex_);
    header->flags &= ~WaveInBufferPrepared;
    return WaveInResult::NoError;
  }

  static WaveInResult Close(WaveInHandle) {
    Record("close");
    FakeWaveIn& fake = Fake();
    std::lock_guard<std::mutex> lock(fake.mutex_);
    fake.open_ = false;
    // A buffer still queued is dropped without a Data message.
    fake.queued_ = nullptr;
    return WaveInResult::NoError;
  }
};

namespace {

// Entries are matched by position, and several share a signature, so a swapped pair would still
// compile.
const WaveInDevice FakeDevice{FakeCalls::Open,  FakeCalls::Prepare, FakeCalls::Add,
                              FakeCalls::Start, FakeCalls::Stop,    FakeCalls::Unprepare,
                              FakeCalls::Close};

}  // namespace

FakeWaveIn& FakeWaveIn::Instance() {
  static FakeWaveIn fake;
  return fake;
}

// The one instance lives as long as the process, so settings and calls carry over between tests
// until this runs.
void FakeWaveIn::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  openResult = addResult = startResult = WaveInResult::NoError;
  partialBytesAtStop = 0;
  fullBuffersAtStop = 0;
  handedBackAtStop_ = 0;
  calls_.clear();
  callback_ = nullptr;
  queued_ = nullptr;
  open_ = false;
}

bool FakeWaveIn::HandBack(uint32_t bytes, int16_t value) {
  WaveInHeader* header;
  WaveInCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || !queued_) return false;
    header = queued_;
    // Emptied before the callback runs, so that the callback can queue the same header again
    // without losing it afterwards.
    queued_ = nullptr;
    callback = callback_;
    // Whatever the buffer held before stays behind what is recorded now.
    for (uint32_t i = 0; i + 1 < header->bufferLength; i += 2) {
      // Here i counts bytes, not samples: with bytes 4 and bufferLength 8, two samples get the
      // value and two get the filler.
      const int16_t sample = i < bytes ? value : static_cast<int16_t>(0x7F7F);
      // Low byte first: 0x1234 is stored as 34 12.
      header->data[i] = static_cast<char>(sample & 0xFF);
      header->data[i + 1] = static_cast<char>(sample >> 8 & 0xFF);
    }
    header->bytesRecorded = bytes;
    // The prepared bit survives, so the header can be queued again as it is.
    header->flags = (header->flags & ~WaveInBufferQueued) | WaveInBufferDone;
  }
  callback(FakeHandle, WaveInMessage::Data, 0, reinterpret_cast<uintptr_t>(header), 0);
  return true;
}

bool FakeWaveIn::DeliverFull(int16_t value) {
  WaveInHeader* header;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    header = queued_;
  }
  return header && HandBack(header->bufferLength, value);
}

void FakeWaveIn::SendMessage(WaveInMessage message) {
  WaveInCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  // Null before a successful open and after Reset; the message is then dropped.
  if (callback) callback(FakeHandle, message, 0, 0, 0);
}

int FakeWaveIn::HandedBackAtStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return handedBackAtStop_;
}

std::vector<std::string> FakeWaveIn::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int FakeWaveIn::OpenCount() {
  int count = 0;
  // Open logs before it checks anything, so failed opens count too.
  for (const std::string& call : Calls()) count += call == "open";
  return count;
}

}  // namespace adpcm68::test

namespace adpcm68 {

const WaveInDevice& PlatformWaveIn() { return test::FakeDevice; }

}  // namespace adpcm68
