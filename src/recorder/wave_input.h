// The waveform-audio input the recorder captures from, shaped after the
// platform API it was designed on: open a device with a completion callback,
// prepare and queue a buffer, start, stop, unprepare, close. Records and
// message values keep that API's layout and numbers, so a platform that has
// it implements this interface by forwarding. One implementation per
// platform is chosen by the build.
#pragma once

#include <cstdint>

namespace adpcm68 {

constexpr uint32_t WIM_OPEN = 0x3BE;
constexpr uint32_t WIM_CLOSE = 0x3BF;
constexpr uint32_t WIM_DATA = 0x3C0;

constexpr uint32_t WHDR_DONE = 0x01;
constexpr uint32_t WHDR_PREPARED = 0x02;
constexpr uint32_t WHDR_INQUEUE = 0x10;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_FUNCTION = 0x30000;

constexpr uint32_t MMSYSERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_ERROR = 1;
constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr uint32_t MMSYSERR_NODRIVER = 6;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t WAVERR_BADFORMAT = 32;
constexpr uint32_t WAVERR_STILLPLAYING = 33;
constexpr uint32_t WAVERR_UNPREPARED = 34;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

struct WaveInFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t averageBytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
};

struct WaveInHeader {
  char* data;
  uint32_t bufferLength;
  uint32_t bytesRecorded;  // set by the device when it returns the buffer
  uintptr_t user;
  uint32_t flags;
  uint32_t loops;
  WaveInHeader* next;
  uintptr_t reserved;
};

using WaveInHandle = void*;

// Called on the device's own thread; for WIM_DATA, param1 is the header of
// the buffer handed back.
using WaveInCallback = void (*)(WaveInHandle device, uint32_t message, uintptr_t instance,
                                uintptr_t param1, uintptr_t param2);

struct WaveInDevice {
  uint32_t (*open)(WaveInHandle* device, uint32_t deviceId, const WaveInFormat* format,
                   WaveInCallback callback, uintptr_t instance, uint32_t flags);
  uint32_t (*prepareHeader)(WaveInHandle device, WaveInHeader* header, uint32_t headerSize);
  uint32_t (*addBuffer)(WaveInHandle device, WaveInHeader* header, uint32_t headerSize);
  uint32_t (*start)(WaveInHandle device);
  // Ends capture; a buffer that is partly filled is handed back with
  // WIM_DATA and its bytes-recorded count before this returns.
  uint32_t (*stop)(WaveInHandle device);
  uint32_t (*unprepareHeader)(WaveInHandle device, WaveInHeader* header, uint32_t headerSize);
  // Once this returns, the device makes no further callbacks.
  uint32_t (*close)(WaveInHandle device);
};

// The platform's default input.
const WaveInDevice& PlatformWaveIn();

}  // namespace adpcm68
