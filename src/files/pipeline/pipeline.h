// SPDX-License-Identifier: MIT
// The one encode: a source (a file, a pipe, standard input, memory), a
// reader chosen by what the source holds (the WAV reader for RIFF/WAVE, the
// sound-file reader for FLAC, Ogg, MP3, AIFF and the rest), the sample stage
// where asked (mixed to mono, resampled to 44100 Hz, dithered to 16 bits),
// the coder (greedy or searching) and a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../samples/pcm_to_mono16.h"
#include "../sound/containers.h"
#include "../sound/sound_file.h"
#include "../wavfile/wavfile.h"

namespace adpcm68 {

// Encodes the source into the sink. Without options.convert, a WAV file is
// read by the chunk walk as the exports read it (16-bit mono PCM at any
// rate), and any other audio file must hold 16-bit mono samples at 44100
// Hz; with it, the samples of any file the readers take go through the
// sample stage. `report` says what was read and done, and why an input was
// refused. A refused input creates nothing.
ConvertResult EncodeAudio(const ConvertSource& source, const ConvertSink& sink,
                          const ConvertOptions& options, PCMConversion& report);

// What a source holds, from its first bytes: the source to read it all
// from (a pipe's first bytes handed on from `start`, which must outlive
// it), and the container they begin. A file that is no regular file (a
// named pipe) is opened here: `opened` is then the caller's to close.
ConvertSource LookAtSource(const ConvertSource& source, uint8_t* start, size_t wanted, size_t& got,
                           std::FILE*& opened);

}  // namespace adpcm68
