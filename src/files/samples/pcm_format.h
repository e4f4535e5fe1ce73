// SPDX-License-Identifier: MIT
// What encode --convert can read: integer and float PCM in any of the WAV
// layouts, named from the reader's view of a file. Shared by the conversion
// and by the words that point a refused file to it.
#pragma once

#include <cstdint>
#include <string>

#include "../recorder/recorder.h"
#include "../wavfile/wavfile.h"

namespace adpcm68 {

enum class SampleKind : uint8_t { Unsigned8, SignedInteger, Float };

struct SourceFormat {
  SampleKind kind = SampleKind::SignedInteger;
  unsigned bytes = 2;  // a sample's container
  unsigned bits = 16;  // the bits that carry sound, for the description
  unsigned channels = 1;
  uint32_t rate = OutputSampleRate;
  unsigned frameBytes() const { return bytes * channels; }
};

// The reader walked to both chunks and read the format fields, whatever it
// then thought of them.
bool FormatKnown(const WAVLayout& wav);

// Fills `format` and returns an empty string when the samples can be read;
// otherwise says why not.
std::string ReadSourceFormat(const WAVLayout& wav, SourceFormat& format);

// A file whose samples encode --convert can read.
bool ConvertCanRead(const WAVLayout& wav);

}  // namespace adpcm68
