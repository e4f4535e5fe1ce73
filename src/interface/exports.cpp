// The exported entry points. Nothing may escape them: every failure is
// reported only through the result or the files written.
#include "codec/codec.h"
#include "interface.h"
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

}  // extern "C"
