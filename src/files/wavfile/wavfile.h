// SPDX-License-Identifier: MIT
// WAV files and streams: the design's reading of 16-bit mono PCM, the
// canonical 44-byte header, the one conversion in each direction, the files
// they read and write, and the readers a buffer at a time. This is the
// wavfile part's face; each header below is one concern.
#pragma once

#include "buffered.h"
#include "conversion.h"
#include "file_buffer.h"
#include "output_file.h"
#include "wav_header.h"
#include "wav_reading.h"
