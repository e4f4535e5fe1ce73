// SPDX-License-Identifier: MIT
// A build without an audio library has no output.
#include "audio_output.h"

namespace adpcm68::tool {

std::unique_ptr<AudioOutput> OpenAudioOutput(uint32_t, std::string& reason) {
  reason = "this build has no audio output";
  return nullptr;
}

}  // namespace adpcm68::tool
