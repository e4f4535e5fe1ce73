// The waveform-audio input on Windows is the platform's own: each operation
// forwards to its waveIn function. The recorder's records have the layout of
// the platform's.

// This interface comes before the platform's headers, whose macros of the
// same names (WIM_DATA, WHDR_DONE, ...) stand for the same numbers; and
// mmsystem.h needs the types windows.h defines.
// clang-format off
#include "wave_input.h"
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <cstddef>

namespace adpcm68 {

namespace {

static_assert(sizeof(WaveInHeader) == sizeof(WAVEHDR), "WaveInHeader must match WAVEHDR");
static_assert(offsetof(WaveInHeader, bytesRecorded) == offsetof(WAVEHDR, dwBytesRecorded),
              "WaveInHeader must match WAVEHDR");
static_assert(offsetof(WaveInHeader, flags) == offsetof(WAVEHDR, dwFlags),
              "WaveInHeader must match WAVEHDR");
static_assert(MM_WIM_DATA == 0x3C0 && CALLBACK_FUNCTION == 0x30000L, "numbers must match");

HWAVEIN Handle(WaveInHandle device) { return static_cast<HWAVEIN>(device); }
LPWAVEHDR Header(WaveInHeader* header) { return reinterpret_cast<LPWAVEHDR>(header); }

uint32_t Open(WaveInHandle* device, uint32_t deviceId, const WaveInFormat* format,
              WaveInCallback callback, uintptr_t instance, uint32_t flags) {
  WAVEFORMATEX platform{};
  platform.wFormatTag = format->formatTag;
  platform.nChannels = format->channels;
  platform.nSamplesPerSec = format->samplesPerSecond;
  platform.nAvgBytesPerSec = format->averageBytesPerSecond;
  platform.nBlockAlign = format->blockAlign;
  platform.wBitsPerSample = format->bitsPerSample;
  platform.cbSize = format->extraSize;
  HWAVEIN handle = nullptr;
  const MMRESULT result = waveInOpen(&handle, deviceId, &platform,
                                     reinterpret_cast<DWORD_PTR>(callback), instance, flags);
  *device = handle;
  return result;
}

uint32_t Prepare(WaveInHandle device, WaveInHeader* header, uint32_t size) {
  return waveInPrepareHeader(Handle(device), Header(header), size);
}

uint32_t Add(WaveInHandle device, WaveInHeader* header, uint32_t size) {
  return waveInAddBuffer(Handle(device), Header(header), size);
}

uint32_t Start(WaveInHandle device) { return waveInStart(Handle(device)); }
uint32_t Stop(WaveInHandle device) { return waveInStop(Handle(device)); }

uint32_t Unprepare(WaveInHandle device, WaveInHeader* header, uint32_t size) {
  return waveInUnprepareHeader(Handle(device), Header(header), size);
}

// A buffer still queued would keep the device from closing: reset hands it
// back (empty) first.
uint32_t Close(WaveInHandle device) {
  waveInReset(Handle(device));
  return waveInClose(Handle(device));
}

const WaveInDevice PlatformDevice{Open, Prepare, Add, Start, Stop, Unprepare, Close};

}  // namespace

const WaveInDevice& PlatformWaveIn() { return PlatformDevice; }

}  // namespace adpcm68
