// encode --convert: any integer or float PCM WAV file the reader can walk,
// mixed down to mono, resampled to 44100 Hz and dithered to 16 bits, as the
// canonical WAV image that encode then takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace adpcm68::tool {

struct PCMConversion {
  ConvertStatus status = ConvertStatus::Done;  // Done, Rejected, TooLarge or OutOfMemory
  std::string did;  // "48000 Hz stereo 24-bit → 44100 Hz mono 16-bit"; empty if nothing changed
  std::string refusal;  // why the file cannot be converted
};

// True when ConvertToMono16 would take a file of this layout.
bool ConversionTakes(const WAVLayout& layout);

// Makes `canonical` a 44-byte-header WAV image of 16-bit mono samples at
// 44100 Hz from the WAV image `wav`. A file that is already that keeps its
// samples exactly. `layout` is what the reader found in `wav`.
PCMConversion ConvertToMono16(const uint8_t* wav, size_t size, std::vector<uint8_t>& canonical,
                              WAVLayout& layout);

}  // namespace adpcm68::tool
