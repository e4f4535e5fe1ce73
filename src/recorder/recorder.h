// The sound recorder: the default audio input into a 44100 Hz 16-bit mono
// WAV file, in whole one-second blocks, between Start and Stop.
#pragma once

#include <cstdint>

#include "adpcm68.h"
#include "wave_input.h"

namespace adpcm68 {

constexpr int32_t RecorderStarted = 999;
constexpr int32_t RecorderOpenFailed = 1;
constexpr int32_t RecorderQueueFailed = 2;
constexpr int32_t RecorderStartFailed = 3;

constexpr uint32_t RecorderBlockBytes = 88200;

// A header stating D + 36 must fit 32 bits: about 13.5 hours of blocks.
constexpr int32_t MaxBlockCount = static_cast<int32_t>((UINT32_MAX - 36) / RecorderBlockBytes);

// Opens `path`, writes a placeholder header and starts capture. Returns 999,
// or 1 when the file cannot be created, the device cannot be opened, or a
// recording (or a failed start) is already in place; 2 when the buffer
// cannot be queued; 3 when capture cannot start.
int32_t SoundRecorderStart(const ADPCM68Char* path);

// Ends capture, writes the final header and closes the file. Returns the
// number of one-second blocks the file holds; 0 when nothing was started.
int32_t SoundRecorderStop();

// The device's callback: one WIM_DATA is one block.
void SoundRecorderCallback(WaveInHandle device, uint32_t message, uintptr_t instance,
                           uintptr_t param1, uintptr_t param2);

// Crash recovery for a recording cut off before Stop: its header is still
// the placeholder (zeros, or an earlier recording's final header) and whole
// blocks follow, perhaps with part of one more.
enum class RepairStatus : uint8_t {
  Repaired,       // header rewritten for the whole blocks; a partial one cut off
  AlreadyWhole,   // header and length already agree
  NotARecording,  // the file does not start with a recorder's header
  Unreadable,
  WriteFailed,
};

struct RepairResult {
  RepairStatus status = RepairStatus::Unreadable;
  int systemError = 0;
  int32_t blocks = 0;
  uint64_t droppedBytes = 0;  // of a trailing partial block
};

RepairResult RepairRecording(const char* path);

// Test seam: the device the next Start opens; null restores the platform's.
void SetWaveInDeviceForTesting(const WaveInDevice* device);

}  // namespace adpcm68
