// SPDX-License-Identifier: MIT
// Words for what the library reports, for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../recorder/recorder.h"
#include "../wavfile/wavfile.h"

namespace adpcm68 {

// Why the reader refused a WAV file, e.g. "2 channels; only mono is supported".
std::string DescribeWAVProblem(const WAVLayout& layout);

// For a regular file whose header holds the sizes written for a pipe,
// which a writer stopped before it finished leaves behind: that the length
// came from the file. Empty for any other layout.
std::string DescribeLengthFromFile(const WAVLayout& layout);

// One line for a failed conversion, without the file name.
std::string DescribeFailure(const ConvertResult& result);

// True when the failure concerns the output file rather than the input.
bool IsTargetFailure(ConvertStatus status);

// What a file is from its first bytes when they start a container other
// than RIFF/WAVE, e.g. "an RF64 file (WAV with 64-bit sizes)"; empty for
// RIFF/WAVE and for bytes that start no container known here.
std::string NameContainer(const uint8_t* start, size_t size);

// The name of a common WAV format tag ("IEEE float", "IMA ADPCM"), or empty.
std::string FormatTagName(uint16_t tag);

// A format tag as a person reads it: "3 (IEEE float)", "0x11 (IMA ADPCM)",
// "0xFFFE (extensible: PCM subformat)".
std::string DescribeFormatTag(const WAVLayout& layout);

// The warning for a WAV file at `rate` (not 44100 Hz) encoded as it is: a
// stream stores no rate and plays at 44100 Hz.
std::string DescribeStreamRate(uint32_t rate);

// A duration that stays readable however short: "2.500 s", "0.454 ms",
// "0 s"; without a rate, a sample count.
std::string DescribeDuration(uint64_t frames, uint32_t sampleRate);

}  // namespace adpcm68
