// The exported entry points. Nothing may escape them: every failure is
// reported only through the result or the files written.
#include "codec/codec.h"
#include "interface.h"
#include "recorder/recorder.h"
#include "wavfile/wavfile.h"

using adpcm68::PathBufferSize;
using adpcm68::PathToMultiByte;

extern "C" {

ADPCM68_API int32_t WAV2ADPCM68(const ADPCM68Char* source, const ADPCM68Char* target) {
  try {
    char sourcePath[PathBufferSize];
    char targetPath[PathBufferSize];
    if (PathToMultiByte(source, sourcePath) && PathToMultiByte(target, targetPath))
      adpcm68::ConvertWAVToADPCM68(sourcePath, targetPath);
  } catch (...) {
  }
  return ADPCM68_OK;
}

ADPCM68_API int32_t ADPCM682WAV(const ADPCM68Char* source, const ADPCM68Char* target) {
  try {
    adpcm68::ADPCMBuildTables();
    char sourcePath[PathBufferSize];
    char targetPath[PathBufferSize];
    if (PathToMultiByte(source, sourcePath) && PathToMultiByte(target, targetPath))
      adpcm68::ConvertADPCM68ToWAV(sourcePath, targetPath);
  } catch (...) {
  }
  return ADPCM68_OK;
}

ADPCM68_API int32_t ADPCMSoundRecorderStart(const ADPCM68Char* path) {
  try {
    return adpcm68::SoundRecorderStart(path);
  } catch (...) {
    return adpcm68::RecorderOpenFailed;
  }
}

ADPCM68_API int32_t ADPCMSoundRecorderStop(void) {
  try {
    return adpcm68::SoundRecorderStop();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
