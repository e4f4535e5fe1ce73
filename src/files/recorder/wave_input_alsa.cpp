// SPDX-License-Identifier: MIT
// The waveform-audio input on ALSA: the "default" capture PCM, so a desktop's
// sound server (PulseAudio, PipeWire) or a bare system's hardware is used as
// the user has set it up. A capture thread fills the queued buffers and hands
// each back through the callback when it is full.

// alsa/error.h declares snd_lib_error_set_local outside its extern "C"
// block, so from C++ that declaration names a function that does not exist;
// it is renamed out of the way here and declared again with C linkage.
#define snd_lib_error_set_local adpcm68_unused_cxx_snd_lib_error_set_local
#include <alsa/asoundlib.h>
#undef snd_lib_error_set_local
extern "C" snd_local_error_handler_t snd_lib_error_set_local(snd_local_error_handler_t handler);

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <thread>

#include "wave_input.h"

namespace adpcm68 {

namespace {

constexpr unsigned int LatencyMicroseconds = 100000;
constexpr int WaitMilliseconds = 50;
// Errors that recovery cannot mend for this long, with no audio read
// between, mean the input is gone (a sound server that died): capture ends.
constexpr auto GiveUpAfter = std::chrono::seconds(2);
// A capture thread held this long in one call has hung in the audio stack
// (the PulseAudio client can deadlock when its server is killed): the input
// is given up as lost, and the thread left where it is.
constexpr auto HungAfter = std::chrono::seconds(5);
constexpr auto WatchEvery = std::chrono::milliseconds(250);

struct AlsaInput {
  snd_pcm_t* pcm = nullptr;
  WaveInCallback callback = nullptr;
  uintptr_t instance = 0;
  std::mutex mutex;  // guards queue and running
  std::condition_variable bufferQueued;
  std::deque<WaveInHeader*> queue;
  std::thread thread;
  bool running = false;
  std::atomic<bool> stopping{false};
  // Since when reads have failed with no audio read between; empty while
  // they succeed. The capture thread's own.
  std::chrono::steady_clock::time_point failingSince{};
  bool failing = false;
  bool lost = false;  // recovery gave up: the capture thread ends
  // The watchdog's: when the capture thread last came round its loop, and
  // whether it has ended or been given up as hung. A hung input is never
  // touched again (neither closed nor freed), since its thread may wake.
  std::thread watchdog;
  std::atomic<std::chrono::steady_clock::rep> heartbeat{0};
  std::mutex endMutex;
  std::condition_variable ended;
  bool captureEnded = false;
  std::atomic<bool> hung{false};
  std::atomic<bool> lostSent{false};
};

// The library prints nothing, ALSA's own diagnostics included. The
// process-wide handler belongs to the host and is left alone: a thread-local
// one is set around this library's own ALSA calls. ALSA consults it only
// while the process-wide handler is ALSA's default, so a host that has set
// its own handler receives these diagnostics as it asked to.
void SilentErrorHandler(const char*, int, const char*, int, const char*, va_list) {}

class QuietAlsa {
 public:
  QuietAlsa() : previous_(snd_lib_error_set_local(SilentErrorHandler)) {}
  ~QuietAlsa() { snd_lib_error_set_local(previous_); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  snd_local_error_handler_t previous_;
};

AlsaInput* Input(WaveInHandle device) { return static_cast<AlsaInput*>(device); }

void Deliver(AlsaInput* input, WaveInHeader* header) {
  header->flags = (header->flags & ~WaveInBufferQueued) | WaveInBufferDone;
  input->callback(input, WaveInMessage::Data, input->instance, reinterpret_cast<uintptr_t>(header),
                  0);
}

WaveInHeader* FrontBuffer(AlsaInput* input) {
  std::unique_lock<std::mutex> lock(input->mutex);
  if (input->queue.empty())
    input->bufferQueued.wait_for(lock, std::chrono::milliseconds(WaitMilliseconds));
  return input->queue.empty() ? nullptr : input->queue.front();
}

void PopFront(AlsaInput* input) {
  std::lock_guard<std::mutex> lock(input->mutex);
  input->queue.pop_front();
}

// After an overrun or a suspend the stream is prepared again; the next read
// restarts capture and recording goes on. Errors that recovery keeps
// failing to mend, with no audio between, for GiveUpAfter, mark the input
// lost.
void Recover(AlsaInput* input, int error) {
  const auto now = std::chrono::steady_clock::now();
  if (!input->failing) {
    input->failing = true;
    input->failingSince = now;
  }
  if (snd_pcm_recover(input->pcm, error, 1) >= 0) return;
  if (now - input->failingSince >= GiveUpAfter) {
    input->lost = true;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(WaitMilliseconds));
}

// Reads what is available into `header`; false when nothing more can be
// read now.
bool ReadInto(AlsaInput* input, WaveInHeader* header) {
  const snd_pcm_uframes_t wanted = (header->bufferLength - header->bytesRecorded) / 2;
  if (wanted == 0) return false;
  const snd_pcm_sframes_t frames =
      snd_pcm_readi(input->pcm, header->data + header->bytesRecorded, wanted);
  if (frames == -EAGAIN || frames == 0) return false;
  if (frames < 0) {
    Recover(input, static_cast<int>(frames));
    return false;
  }
  header->bytesRecorded += static_cast<uint32_t>(frames) * 2;
  input->failing = false;
  return true;
}

// Tells the recorder, once, that the input is gone.
void SendLost(AlsaInput* input) {
  if (!input->lostSent.exchange(true))
    input->callback(input, WaveInMessage::Lost, input->instance, 0, 0);
}

std::chrono::steady_clock::rep Now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Reads what is available and hands the buffer back once it is full.
void ReadAvailable(AlsaInput* input, WaveInHeader* header) {
  ReadInto(input, header);
  if (input->hung) return;  // woken after it was given up: it hands back nothing
  if ((header->bufferLength - header->bytesRecorded) / 2 == 0) {
    PopFront(input);
    Deliver(input, header);
  }
}

// At stop, what the device has captured but not yet handed over is read
// into the front buffer, which goes back full or partly filled. Only that
// one buffer is handed back: a device that delivers faster than real time
// never runs dry, and a caller that queues buffers again from its callback
// would otherwise keep the drain going for ever.
void HandBackAtStop(AlsaInput* input) {
  WaveInHeader* header = nullptr;
  {
    std::lock_guard<std::mutex> lock(input->mutex);
    if (input->queue.empty()) return;
    header = input->queue.front();
  }
  while (header->bytesRecorded < header->bufferLength && ReadInto(input, header)) {
  }
  if (header->bytesRecorded == 0) return;
  PopFront(input);
  Deliver(input, header);
}

// Waits for audio with a short timeout rather than blocking in a read, so
// that stop is seen within a wait period even when no audio arrives.
// The stream is started here, on the thread that reads it: started from
// another thread, the PulseAudio plugin at times holds back the first audio
// for seconds.
void Capture(AlsaInput* input) {
  while (!input->stopping.load()) {
    input->heartbeat = Now();
    WaveInHeader* header = FrontBuffer(input);
    if (!header) continue;
    // A timeout is no proof that nothing arrived: the PulseAudio plugin does
    // not always wake the wait, so the read is tried either way.
    const int ready = snd_pcm_wait(input->pcm, WaitMilliseconds);
    if (ready < 0) {
      Recover(input, ready);
    } else {
      ReadAvailable(input, header);
    }
    if (input->hung) return;
    if (input->lost) {
      SendLost(input);
      return;
    }
  }
  HandBackAtStop(input);
}

void CaptureLoop(AlsaInput* input, std::promise<int> started) {
  const QuietAlsa quiet;
  input->heartbeat = Now();
  const int result = snd_pcm_start(input->pcm);
  started.set_value(result);
  if (result >= 0) Capture(input);
  std::lock_guard<std::mutex> lock(input->endMutex);
  input->captureEnded = true;
  input->ended.notify_all();
}

// Watches the capture thread come round its loop: one held in a call for
// HungAfter is given up, and the recorder told that the input is lost.
void Watch(AlsaInput* input) {
  std::unique_lock<std::mutex> lock(input->endMutex);
  while (!input->captureEnded) {
    input->ended.wait_for(lock, WatchEvery);
    if (input->captureEnded) return;
    const std::chrono::steady_clock::duration since(Now() - input->heartbeat.load());
    if (since >= HungAfter) {
      input->hung = true;
      input->ended.notify_all();
      lock.unlock();
      SendLost(input);
      return;
    }
  }
}

bool IsSupported(const WaveInFormat* format) {
  return format && format->formatTag == WaveInFormatPCM && format->channels == 1 &&
         format->bitsPerSample == 16 && format->samplesPerSecond > 0;
}

WaveInResult AlsaOpen(WaveInHandle* device, uint32_t, const WaveInFormat* format,
                      WaveInCallback callback, uintptr_t instance, uint32_t) {
  if (!device || !callback) return WaveInResult::InvalidParameter;
  if (!IsSupported(format)) return WaveInResult::BadFormat;
  const QuietAlsa quiet;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
    return WaveInResult::BadDeviceId;
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                         format->samplesPerSecond, 1, LatencyMicroseconds) < 0) {
    snd_pcm_close(pcm);
    return WaveInResult::BadFormat;
  }
  auto* input = new (std::nothrow) AlsaInput;
  if (!input) {
    snd_pcm_close(pcm);
    return WaveInResult::Error;
  }
  input->pcm = pcm;
  input->callback = callback;
  input->instance = instance;
  *device = input;
  callback(input, WaveInMessage::Open, instance, 0, 0);
  return WaveInResult::NoError;
}

WaveInResult AlsaPrepareHeader(WaveInHandle device, WaveInHeader* header, uint32_t) {
  if (!device) return WaveInResult::InvalidHandle;
  if (!header || !header->data || header->bufferLength < 2) return WaveInResult::InvalidParameter;
  header->flags = (header->flags & ~WaveInBufferDone) | WaveInBufferPrepared;
  return WaveInResult::NoError;
}

WaveInResult AlsaAddBuffer(WaveInHandle device, WaveInHeader* header, uint32_t) {
  if (!device) return WaveInResult::InvalidHandle;
  if (!header) return WaveInResult::InvalidParameter;
  if (!(header->flags & WaveInBufferPrepared)) return WaveInResult::Unprepared;
  AlsaInput* input = Input(device);
  {
    std::lock_guard<std::mutex> lock(input->mutex);
    header->flags = (header->flags & ~WaveInBufferDone) | WaveInBufferQueued;
    header->bytesRecorded = 0;
    input->queue.push_back(header);
  }
  input->bufferQueued.notify_one();
  return WaveInResult::NoError;
}

WaveInResult AlsaStart(WaveInHandle device) {
  if (!device) return WaveInResult::InvalidHandle;
  AlsaInput* input = Input(device);
  std::lock_guard<std::mutex> lock(input->mutex);
  if (input->running) return WaveInResult::NoError;
  if (input->hung) return WaveInResult::Error;
  input->stopping = false;
  input->failing = false;
  input->lost = false;
  input->lostSent = false;
  {
    std::lock_guard<std::mutex> ending(input->endMutex);
    input->captureEnded = false;
  }
  std::promise<int> started;
  std::future<int> result = started.get_future();
  try {
    input->thread = std::thread(CaptureLoop, input, std::move(started));
  } catch (...) {
    return WaveInResult::Error;
  }
  if (result.get() < 0) {
    input->thread.join();
    return WaveInResult::Error;
  }
  // Without a watchdog, a hang in the audio stack goes unnoticed.
  try {
    input->watchdog = std::thread(Watch, input);
  } catch (...) {
  }
  input->running = true;
  return WaveInResult::NoError;
}

WaveInResult AlsaStop(WaveInHandle device) {
  if (!device) return WaveInResult::InvalidHandle;
  AlsaInput* input = Input(device);
  {
    std::lock_guard<std::mutex> lock(input->mutex);
    if (!input->running) return WaveInResult::NoError;
    input->running = false;
  }
  input->stopping = true;
  input->bufferQueued.notify_one();
  // A capture thread that has hung is left where it is (the watchdog says
  // so within HungAfter), so that stop always returns.
  bool hung = false;
  {
    std::unique_lock<std::mutex> lock(input->endMutex);
    input->ended.wait(
        lock, [&] { return input->captureEnded || input->hung || !input->watchdog.joinable(); });
    hung = !input->captureEnded && input->hung;
  }
  if (hung) {
    input->thread.detach();
  } else if (input->thread.joinable()) {
    input->thread.join();
  }
  if (input->watchdog.joinable()) input->watchdog.join();
  if (hung) return WaveInResult::NoError;
  const QuietAlsa quiet;
  snd_pcm_drop(input->pcm);
  snd_pcm_prepare(input->pcm);
  return WaveInResult::NoError;
}

WaveInResult AlsaUnprepareHeader(WaveInHandle device, WaveInHeader* header, uint32_t) {
  if (!device) return WaveInResult::InvalidHandle;
  if (!header) return WaveInResult::InvalidParameter;
  AlsaInput* input = Input(device);
  std::lock_guard<std::mutex> lock(input->mutex);
  if (header->flags & WaveInBufferQueued) return WaveInResult::StillPlaying;
  header->flags &= ~WaveInBufferPrepared;
  return WaveInResult::NoError;
}

WaveInResult AlsaClose(WaveInHandle device) {
  if (!device) return WaveInResult::InvalidHandle;
  AlsaInput* input = Input(device);
  AlsaStop(device);
  {
    std::lock_guard<std::mutex> lock(input->mutex);
    for (WaveInHeader* header : input->queue) header->flags &= ~WaveInBufferQueued;
  }
  input->callback(input, WaveInMessage::Close, input->instance, 0, 0);
  // A hung capture thread still holds the stream and the input: closing
  // the one would hang too, and freeing the other leave it a dangling
  // pointer should it wake. Both are left.
  if (input->hung) return WaveInResult::NoError;
  const QuietAlsa quiet;
  snd_pcm_close(input->pcm);
  delete input;
  return WaveInResult::NoError;
}

const WaveInDevice AlsaWaveIn{AlsaOpen, AlsaPrepareHeader,   AlsaAddBuffer, AlsaStart,
                              AlsaStop, AlsaUnprepareHeader, AlsaClose};

}  // namespace

const WaveInDevice& PlatformWaveIn() { return AlsaWaveIn; }

}  // namespace adpcm68
