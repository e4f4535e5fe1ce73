// The files layer's face, for the tool, the Python module and the tests:
// WAV files (the reader, the canonical header, the conversions and
// OutputFile), the recorder and repair, and the path and text conversions.
// Programs above this layer include this header and include/ only.
#pragma once

#include "interface/interface.h"
#include "recorder/recorder.h"
#include "wavfile/wavfile.h"
