// Words for what the library reports, for people.
#pragma once

#include <string>

#include "wavfile/wavfile.h"

namespace adpcm68::tool {

// Why the reader refused a WAV file, e.g. "2 channels; only mono is supported".
std::string DescribeWAVProblem(const WAVLayout& layout);

// One line for a failed conversion, without the file name.
std::string DescribeFailure(const ConvertResult& result);

// True when the failure concerns the output file rather than the input.
bool IsTargetFailure(ConvertStatus status);

}  // namespace adpcm68::tool
