// SPDX-License-Identifier: MIT
// The waveform-audio input on Windows is the platform's own: each operation
// forwards to its waveIn function. The recorder's records, messages and
// results have the platform's layout and numbers, which the asserts below
// hold to.
#include <windows.h>
// mmsystem.h needs the types windows.h defines.
#include <mmsystem.h>

#include <cstddef>

#include "wave_input.h"

namespace adpcm68 {

namespace {

// A scoped enum does not convert to an integer by itself, so these casts let the asserts compare
// it with the platform's macros at compile time.
constexpr uint32_t Number(WaveInMessage message) { return static_cast<uint32_t>(message); }
constexpr MMRESULT Number(WaveInResult result) { return static_cast<MMRESULT>(result); }

// The header size a caller passes is forwarded unchanged, so it is right for the platform only
// while both records are equally long.
static_assert(sizeof(WaveInHeader) == sizeof(WAVEHDR), "WaveInHeader must match WAVEHDR");
// Equal size alone would not catch two swapped 32-bit fields, such as bufferLength and
// bytesRecorded.
static_assert(offsetof(WaveInHeader, data) == offsetof(WAVEHDR, lpData) &&
                  offsetof(WaveInHeader, bufferLength) == offsetof(WAVEHDR, dwBufferLength) &&
                  offsetof(WaveInHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded) &&
                  offsetof(WaveInHeader, user) == offsetof(WAVEHDR, dwUser) &&
                  offsetof(WaveInHeader, flags) == offsetof(WAVEHDR, dwFlags) &&
                  offsetof(WaveInHeader, loops) == offsetof(WAVEHDR, dwLoops) &&
                  offsetof(WaveInHeader, next) == offsetof(WAVEHDR, lpNext) &&
                  offsetof(WaveInHeader, reserved) == offsetof(WAVEHDR, reserved),
              "WaveInHeader must match WAVEHDR");
// The platform calls the recorder's callback directly, with no translation of the message in
// between.
static_assert(Number(WaveInMessage::Open) == MM_WIM_OPEN &&
                  Number(WaveInMessage::Close) == MM_WIM_CLOSE &&
                  Number(WaveInMessage::Data) == MM_WIM_DATA,
              "messages must match");
// Open casts the callback to an integer, so the compiler cannot check its parameter types.
static_assert(sizeof(WaveInMessage) == sizeof(UINT), "the callback takes the message as a UINT");
static_assert(Number(WaveInResult::NoError) == MMSYSERR_NOERROR &&
                  Number(WaveInResult::Error) == MMSYSERR_ERROR &&
                  Number(WaveInResult::BadDeviceId) == MMSYSERR_BADDEVICEID &&
                  Number(WaveInResult::InvalidHandle) == MMSYSERR_INVALHANDLE &&
                  Number(WaveInResult::NoDriver) == MMSYSERR_NODRIVER &&
                  Number(WaveInResult::InvalidParameter) == MMSYSERR_INVALPARAM &&
                  Number(WaveInResult::BadFormat) == WAVERR_BADFORMAT &&
                  Number(WaveInResult::StillPlaying) == WAVERR_STILLPLAYING &&
                  Number(WaveInResult::Unprepared) == WAVERR_UNPREPARED,
              "results must match");
static_assert(WaveInBufferDone == WHDR_DONE && WaveInBufferPrepared == WHDR_PREPARED &&
                  WaveInBufferQueued == WHDR_INQUEUE,
              "header flags must match");
static_assert(WaveInDefaultDevice == WAVE_MAPPER && WaveInCallbackFunction == CALLBACK_FUNCTION &&
                  WaveInFormatPCM == WAVE_FORMAT_PCM,
              "numbers must match");

HWAVEIN Handle(WaveInHandle device) { return static_cast<HWAVEIN>(device); }
// This is the caller's own record, not a copy: the device writes flags and bytesRecorded into it,
// so it must stay in place until it is unprepared.
LPWAVEHDR Header(WaveInHeader* header) { return reinterpret_cast<LPWAVEHDR>(header); }

// A platform code without a named enumerator keeps its number, which the enum's fixed 32-bit type
// can hold.
WaveInResult Result(MMRESULT result) { return static_cast<WaveInResult>(result); }

WaveInResult Open(WaveInHandle* device, uint32_t deviceId, const WaveInFormat* format,
                  WaveInCallback callback, uintptr_t instance, uint32_t flags) {
  // The format is copied field by field because its layout differs: WaveInFormat's 18 bytes of
  // fields are padded to 20, while WAVEFORMATEX is packed to 18. A local is enough, as waveInOpen
  // needs it only during the call.
  WAVEFORMATEX platform{};
  platform.wFormatTag = format->formatTag;
  platform.nChannels = format->channels;
  platform.nSamplesPerSec = format->samplesPerSecond;
  platform.nAvgBytesPerSec = format->averageBytesPerSecond;
  platform.nBlockAlign = format->blockAlign;
  platform.wBitsPerSample = format->bitsPerSample;
  platform.cbSize = format->extraSize;
  // Null at first, so that *device gets a defined value even when the open fails.
  HWAVEIN handle = nullptr;
  const MMRESULT result = waveInOpen(&handle, deviceId, &platform,
                                     reinterpret_cast<DWORD_PTR>(callback), instance, flags);
  *device = handle;
  return Result(result);
}

WaveInResult Prepare(WaveInHandle device, WaveInHeader* header, uint32_t size) {
  return Result(waveInPrepareHeader(Handle(device), Header(header), size));
}

WaveInResult Add(WaveInHandle device, WaveInHeader* header, uint32_t size) {
  return Result(waveInAddBuffer(Handle(device), Header(header), size));
}

WaveInResult Start(WaveInHandle device) { return Result(waveInStart(Handle(device))); }
// Only the buffer being filled is handed back; others stay queued, which is why Close resets
// first.
WaveInResult Stop(WaveInHandle device) { return Result(waveInStop(Handle(device))); }

WaveInResult Unprepare(WaveInHandle device, WaveInHeader* header, uint32_t size) {
  return Result(waveInUnprepareHeader(Handle(device), Header(header), size));
}

// A buffer still queued would keep the device from closing: reset hands it
// back (empty) first.
WaveInResult Close(WaveInHandle device) {
  // Buffers come back through Data messages, so the callback can still run during Close. The
  // reset's own result is dropped; the caller sees that of the close.
  waveInReset(Handle(device));
  return Result(waveInClose(Handle(device)));
}

// Filled by position, in WaveInDevice's order. Prepare, Add and Unprepare share one signature, as
// do Start, Stop and Close, so a swapped pair would still compile.
const WaveInDevice PlatformDevice{Open, Prepare, Add, Start, Stop, Unprepare, Close};

}  // namespace

const WaveInDevice& PlatformWaveIn() { return PlatformDevice; }

}  // namespace adpcm68
