// SPDX-License-Identifier: MIT
// The files layer's face, for the exports, the tool, the Python module and
// the benchmarks: WAV files (the reader, the canonical header, the
// conversions and OutputFile), the recorder and repair, the path and text
// conversions, and the words and PCM reading that the tool and the module
// share. Programs above this layer include this header, the codec's face
// and include/ only.
#pragma once

#include "messages/messages.h"
#include "paths/paths.h"
#include "pipeline/audio_reader.h"
#include "pipeline/pipeline.h"
#include "recorder/recorder.h"
#include "samples/pcm_format.h"
#include "samples/pcm_to_mono16.h"
#include "sound/containers.h"
#include "sound/sound_file.h"
#include "wavfile/wavfile.h"
