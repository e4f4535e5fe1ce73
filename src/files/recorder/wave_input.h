// SPDX-License-Identifier: MIT
// The waveform-audio input the recorder captures from, shaped after the
// platform API it was designed on: open a device with a completion callback,
// prepare and queue a buffer, start, stop, unprepare, close. Records and
// message values keep that API's layout and numbers, so a platform that has
// it implements this interface by forwarding. One implementation per
// platform is chosen by the build.
#pragma once

#include <cstdint>

namespace adpcm68 {

// Messages the device sends to its callback.
enum class WaveInMessage : uint32_t {
  Open = 0x3BE,
  Close = 0x3BF,
  Data = 0x3C0,  // a queued buffer is handed back
  // This interface's own, outside the platform API's numbers: the input
  // is gone for good (its sound server or device went away) and captures
  // nothing more; the buffer being filled is not handed back.
  Lost = 0x7FFF0001,
};

// What each device operation returns.
enum class WaveInResult : uint32_t {
  NoError = 0,
  Error = 1,
  BadDeviceId = 2,
  InvalidHandle = 5,
  NoDriver = 6,
  InvalidParameter = 11,
  BadFormat = 32,
  StillPlaying = 33,  // the buffer is still queued
  Unprepared = 34,
};

// Bits of WaveInHeader::flags.
constexpr uint32_t WaveInBufferDone = 0x01;
constexpr uint32_t WaveInBufferPrepared = 0x02;
constexpr uint32_t WaveInBufferQueued = 0x10;

// The device id that opens the default input.
constexpr uint32_t WaveInDefaultDevice = 0xFFFFFFFFu;
// The open flag saying that the callback is a function.
constexpr uint32_t WaveInCallbackFunction = 0x30000;

constexpr uint16_t WaveInFormatPCM = 1;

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

// Called on the device's own thread; for WaveInMessage::Data, param1 is the
// header of the buffer handed back.
using WaveInCallback = void (*)(WaveInHandle device, WaveInMessage message, uintptr_t instance,
                                uintptr_t param1, uintptr_t param2);

struct WaveInDevice {
  WaveInResult (*open)(WaveInHandle* device, uint32_t deviceId, const WaveInFormat* format,
                       WaveInCallback callback, uintptr_t instance, uint32_t flags);
  WaveInResult (*prepareHeader)(WaveInHandle device, WaveInHeader* header, uint32_t headerSize);
  WaveInResult (*addBuffer)(WaveInHandle device, WaveInHeader* header, uint32_t headerSize);
  WaveInResult (*start)(WaveInHandle device);
  // Ends capture; a buffer that is partly filled is handed back with
  // WaveInMessage::Data and its bytes-recorded count before this returns.
  WaveInResult (*stop)(WaveInHandle device);
  WaveInResult (*unprepareHeader)(WaveInHandle device, WaveInHeader* header, uint32_t headerSize);
  // Once this returns, the device makes no further callbacks.
  WaveInResult (*close)(WaveInHandle device);
};

// The platform's default input, defined by the one wave_input_*.cpp the
// build chooses. A test program gets another input by defining this itself:
// its own object then keeps the platform's out of the link.
const WaveInDevice& PlatformWaveIn();

}  // namespace adpcm68
