// Deterministic test signals shaped like real audio: noise with a falling
// spectrum, a sine sweep, speech-like bursts between silences, and sudden
// onsets: full-scale squares, drums and chords struck with no attack time.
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
};

bool SignalFromName(const std::string& name, Signal& signal);
const char* SignalName(Signal signal);

std::vector<int16_t> Generate(Signal signal, size_t count, uint32_t rate = 44100);

// A canonical 16-bit mono WAV file of the samples.
bool WriteWAV(const char* path, const std::vector<int16_t>& samples, uint32_t rate);

}  // namespace adpcm68::bench
