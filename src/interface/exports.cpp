// SPDX-License-Identifier: MIT
// The exported entry points. Nothing may escape them: every failure is
// reported only through the result or the files written.
#include <type_traits>

#include "adpcm68.h"
#include "files/files.h"

using adpcm68::PathBufferSize;
using adpcm68::PathToMultiByte;

static_assert(std::is_same_v<ADPCM68Char, adpcm68::PathChar>,
              "the exports' paths are the files layer's wide paths");

namespace {

// The recorder's start as the export reports it: 999, or 1 for anything
// that failed before the buffer was queued (the file, a recording already
// in place, the device's open), 2 when the buffer cannot be queued, 3 when
// capture cannot start.
constexpr int32_t RecorderStarted = 999;
constexpr int32_t RecorderOpenFailed = 1;
constexpr int32_t RecorderQueueFailed = 2;
constexpr int32_t RecorderStartFailed = 3;

int32_t StartResultCode(adpcm68::RecorderStartStatus status) {
  switch (status) {
    case adpcm68::RecorderStartStatus::Started:
      return RecorderStarted;
    case adpcm68::RecorderStartStatus::QueueFailed:
      return RecorderQueueFailed;
    case adpcm68::RecorderStartStatus::CaptureStartFailed:
      return RecorderStartFailed;
    default:
      return RecorderOpenFailed;
  }
}

}  // namespace

extern "C" {

ADPCM68_API int32_t ADPCM68_CALL WAV2ADPCM68(const ADPCM68Char* source, const ADPCM68Char* target) {
  try {
    char sourcePath[PathBufferSize];
    char targetPath[PathBufferSize];
    if (PathToMultiByte(source, sourcePath) && PathToMultiByte(target, targetPath))
      adpcm68::ConvertWAVToADPCM68(sourcePath, targetPath);
  } catch (...) {
  }
  return ADPCM68_OK;
}

ADPCM68_API int32_t ADPCM68_CALL ADPCM682WAV(const ADPCM68Char* source, const ADPCM68Char* target) {
  try {
    char sourcePath[PathBufferSize];
    char targetPath[PathBufferSize];
    if (PathToMultiByte(source, sourcePath) && PathToMultiByte(target, targetPath))
      adpcm68::ConvertADPCM68ToWAV(sourcePath, targetPath);
  } catch (...) {
  }
  return ADPCM68_OK;
}

ADPCM68_API int32_t ADPCM68_CALL ADPCMSoundRecorderStart(const ADPCM68Char* path) {
  try {
    return StartResultCode(adpcm68::StartSoundRecording(path).status);
  } catch (...) {
    return RecorderOpenFailed;
  }
}

ADPCM68_API int32_t ADPCM68_CALL ADPCMSoundRecorderStop(void) {
  try {
    return adpcm68::SoundRecorderStop();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
