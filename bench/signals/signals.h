// SPDX-License-Identifier: MIT
// Deterministic test signals shaped like real audio: noise with a falling
// spectrum, a sine sweep, speech-like bursts between silences, and sudden
// onsets: full-scale squares, drums, chords struck with no attack time,
// castanets and piano-like chords.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adpcm68::bench {

enum class Signal {
  PinkNoise,
  Sweep,
  Speech,
  Tone,
  Chords,
  Square440,       // full scale
  Square55,        // full scale
  Square440Quiet,  // at -1 dBFS
  Drums,
  Attacks,
  Castanets,  // short resonances between silences
  Piano,      // inharmonic partials after a hammer
};

bool SignalFromName(const std::string& name, Signal& signal);
const char* SignalName(Signal signal);

// Variant 0 is the signal the bench measures; the others are the same kind
// of signal with other seeds and frequencies, held out for validation.
std::vector<int16_t> Generate(Signal signal, size_t count, uint32_t rate = 44100,
                              uint32_t variant = 0);

// A canonical 16-bit mono WAV file of the samples.
bool WriteWAV(const char* path, const std::vector<int16_t>& samples, uint32_t rate);

}  // namespace adpcm68::bench
