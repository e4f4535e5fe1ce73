// SPDX-License-Identifier: MIT
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "files/wavfile/wavfile.h"

namespace adpcm68::bench {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Scales so that 1.0 gives 32767 and -1.0 gives -32767. The clamp comes before the cast because
// converting an out-of-range double to int16_t is undefined.
int16_t ToSample(double value) {
  const double scaled = std::round(value * 32767.0);
  return static_cast<int16_t>(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
}

// Variant 0 is the signal the bench measures; others are held out from it:
// the same kind of signal, moved by a few semitones.
double Transposition(uint32_t variant) {
  static const double Semitones[] = {0, 3, -4, 5, -2, 7, -5, 2};
  return std::pow(2.0, Semitones[variant % 8] / 12.0);
}

// Voss-style pink noise: the sum of white sources updated at halving rates.
std::vector<int16_t> PinkNoise(size_t count, uint32_t variant) {
  std::mt19937 generator(12345 + variant);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  constexpr int Rows = 12;
  double rows[Rows] = {};
  double sum = 0;
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t counter = i + 1;
    int row = 0;
    while (row < Rows - 1 && !(counter >> row & 1)) ++row;
    sum -= rows[row];
    rows[row] = white(generator);
    sum += rows[row];
    samples[i] = ToSample((sum + white(generator)) / (Rows + 1) * 1.6);
  }
  return samples;
}

// A logarithmic sweep from 20 Hz to 20 kHz, repeated every 10 seconds.
std::vector<int16_t> Sweep(size_t count, uint32_t rate) {
  std::vector<int16_t> samples(count);
  const double period = 10.0;
  const double ratio = std::log(1000.0);
  for (size_t i = 0; i < count; ++i) {
    const double t = std::fmod(static_cast<double>(i) / rate, period);
    // This is the integral of the frequency 20 * exp(t / period * ratio), which keeps the sine
    // continuous as the pitch climbs. Halfway, at 5 s, the frequency is about 632 Hz.
    const double phase = 2 * Pi * 20.0 * period / ratio * (std::exp(t / period * ratio) - 1);
    samples[i] = ToSample(0.8 * std::sin(phase));
  }
  return samples;
}

// Voiced bursts (a pitch with harmonics under a syllable envelope) separated
// by near-silent gaps.
std::vector<int16_t> Speech(size_t count, uint32_t rate, uint32_t variant) {
  std::mt19937 generator(777 + variant);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<int16_t> samples(count);
  size_t i = 0;
  while (i < count) {
    const size_t burst = static_cast<size_t>(rate * (0.15 + 0.35 * (noise(generator) + 1) / 2));
    const size_t gap = static_cast<size_t>(rate * (0.05 + 0.3 * (noise(generator) + 1) / 2));
    const double pitch = 110 + 80 * (noise(generator) + 1) / 2;
    for (size_t k = 0; k < burst && i < count; ++k, ++i) {
      const double t = static_cast<double>(k) / rate;
      const double envelope = std::sin(Pi * k / burst);
      double value = 0;
      for (int h = 1; h <= 6; ++h) value += std::sin(2 * Pi * pitch * h * t) / h;
      samples[i] = ToSample(envelope * (0.45 * value + 0.05 * noise(generator)));
    }
    for (size_t k = 0; k < gap && i < count; ++k, ++i)
      samples[i] = ToSample(0.002 * noise(generator));
  }
  return samples;
}

std::vector<int16_t> Tone(size_t count, uint32_t rate) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = ToSample(0.5 * std::sin(2 * Pi * 440.0 * i / rate));
  return samples;
}

// Music-like: a four-chord progression struck every half second, each note
// a few harmonics with a sharp attack and an exponential decay, over a bass
// note and a hi-hat tick.
std::vector<int16_t> Chords(size_t count, uint32_t rate, uint32_t variant) {
  static const double Progression[4][4] = {{261.63, 329.63, 392.00, 130.81},  // C major over C
                                           {220.00, 261.63, 329.63, 110.00},  // A minor over A
                                           {174.61, 220.00, 261.63, 87.31},   // F major over F
                                           {196.00, 246.94, 293.66, 98.00}};  // G major over G
  std::mt19937 generator(4242 + variant);
  const double transpose = Transposition(variant);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const size_t strike = rate / 2;
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t chord = i / strike % 4;
    const double t = static_cast<double>(i % strike) / rate;
    const double attack = std::min(1.0, t / 0.004);
    double value = 0;
    for (int note = 0; note < 4; ++note) {
      const double f = Progression[chord][note] * transpose;
      const double decay = std::exp(-t * (note == 3 ? 3.0 : 5.0 + note));
      for (int h = 1; h <= 5; ++h) value += decay * std::sin(2 * Pi * f * h * t) / (h * h);
    }
    const double tick = std::exp(-t * 60.0) * noise(generator) * 0.3;
    samples[i] = ToSample(attack * 0.16 * value + tick * 0.5);
  }
  return samples;
}

// A square wave of `level` (1: full scale) at `frequency`: its edges are
// the hardest onsets there are.
std::vector<int16_t> Square(size_t count, uint32_t rate, double frequency, double level) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // The position within the cycle, from 0 up to 1. At 440 Hz and 44100 Hz half a cycle is 50.1
    // samples, so the flat parts run 50 or 51 samples.
    const double phase = std::fmod(frequency * static_cast<double>(i) / rate, 1.0);
    samples[i] = ToSample(phase < 0.5 ? level : -level);
  }
  return samples;
}

// A drum pattern at 120 beats a minute, every hit starting at full force:
// a kick (a sine falling from 150 to 50 Hz) on the beats, a snare (noise
// over a 190 Hz tone) between them and a hi-hat (differenced noise) on
// every eighth.
std::vector<int16_t> Drums(size_t count, uint32_t rate, uint32_t variant) {
  std::mt19937 generator(2024 + variant);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const size_t eighth = static_cast<size_t>(rate / 4 / Transposition(variant));
  std::vector<int16_t> samples(count);
  double previous = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t beat = i / (2 * eighth);
    const double t = static_cast<double>(i % eighth) / rate;
    const double sinceBeat = static_cast<double>(i % (2 * eighth)) / rate;
    const double white = noise(generator);
    double value = 0;
    if (beat % 2 == 0) {
      const double phase = 2 * Pi * (50 * sinceBeat + 100 / 12.0 * (1 - std::exp(-12 * sinceBeat)));
      value += 0.8 * std::exp(-7 * sinceBeat) * std::sin(phase);
    } else {
      value +=
          std::exp(-18 * sinceBeat) * (0.45 * white + 0.3 * std::sin(2 * Pi * 190 * sinceBeat));
    }
    value += 0.25 * std::exp(-70 * t) * (white - previous) / 2;
    previous = white;
    samples[i] = ToSample(value);
  }
  return samples;
}

// Chords of bright notes (sawtooth-like, ten harmonics) struck with no
// attack time at all every 0.6 s, each chord cut off by the next.
std::vector<int16_t> Attacks(size_t count, uint32_t rate, uint32_t variant) {
  static const double Notes[4][3] = {{196.00, 246.94, 293.66},
                                     {220.00, 277.18, 329.63},
                                     {174.61, 220.00, 261.63},
                                     {146.83, 185.00, 220.00}};
  const size_t strike = rate * (3 + variant % 3) / (5 + variant % 2);
  const double transpose = Transposition(variant);
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t chord = i / strike % 4;
    const double t = static_cast<double>(i % strike) / rate;
    double value = 0;
    for (double f : Notes[chord])
      for (int h = 1; h <= 10; ++h) value += std::sin(2 * Pi * f * transpose * h * t) / h;
    samples[i] = ToSample(0.2 * std::exp(-4 * t) * value);
  }
  return samples;
}

// Castanets: short bright resonances (two damped modes near 2 and 3 kHz
// after a click of noise) struck singly or in quick rolls, with silence
// between them.
std::vector<int16_t> Castanets(size_t count, uint32_t rate, uint32_t variant) {
  std::mt19937 generator(31337 + variant);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double transpose = Transposition(variant);
  std::vector<double> mix(count, 0.0);
  size_t at = rate / 20;
  while (at < count) {
    const int roll = unit(generator) < 0.3 ? 3 + static_cast<int>(unit(generator) * 3) : 1;
    for (int hit = 0; hit < roll && at < count; ++hit) {
      const double level = 0.25 + 0.65 * unit(generator);
      const double f1 = (1800 + 600 * unit(generator)) * transpose;
      const double f2 = f1 * (1.45 + 0.2 * unit(generator));
      const double decay = 250 + 250 * unit(generator);
      const size_t length = std::min<size_t>(rate / 20, count - at);
      for (size_t k = 0; k < length; ++k) {
        const double t = static_cast<double>(k) / rate;
        const double click = k < 40 ? (2 * unit(generator) - 1) * (1 - k / 40.0) : 0;
        mix[at + k] += level * (std::exp(-decay * t) * (0.6 * std::sin(2 * Pi * f1 * t) +
                                                        0.4 * std::sin(2 * Pi * f2 * t)) +
                                0.5 * click);
      }
      at += static_cast<size_t>(rate * (0.03 + 0.03 * unit(generator)));
    }
    at += static_cast<size_t>(rate * (0.1 + 0.4 * unit(generator)));
  }
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = ToSample(std::clamp(mix[i], -1.0, 1.0));
  return samples;
}

// Piano-like chords: each note's partials stretched by the string's
// stiffness (f_n = n f sqrt(1 + B n^2)), the higher ones dying faster, after
// a hammer's thud of noise; a chord every 1.2 s, the last one ringing on.
std::vector<int16_t> Piano(size_t count, uint32_t rate, uint32_t variant) {
  static const double Chords[4][4] = {{130.81, 196.00, 261.63, 329.63},
                                      {110.00, 164.81, 220.00, 277.18},
                                      {146.83, 220.00, 293.66, 349.23},
                                      {98.00, 146.83, 196.00, 246.94}};
  std::mt19937 generator(555 + variant);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const double transpose = Transposition(variant);
  const size_t strike = rate * 6 / 5;
  std::vector<double> mix(count, 0.0);
  for (size_t begin = 0; begin < count; begin += strike) {
    const size_t chord = begin / strike % 4;
    const size_t length = std::min<size_t>(2 * strike, count - begin);
    for (double note : Chords[chord]) {
      const double f = note * transpose;
      const double stiffness = 0.0004 * f / 200;
      for (int n = 1; n <= 12; ++n) {
        const double fn = n * f * std::sqrt(1 + stiffness * n * n);
        if (fn > rate * 0.45) break;
        const double decay = 1.5 + 0.6 * n;
        const double level = 1.0 / n;
        for (size_t k = 0; k < length; ++k) {
          const double t = static_cast<double>(k) / rate;
          mix[begin + k] += 0.07 * level * std::exp(-decay * t) * std::sin(2 * Pi * fn * t);
        }
      }
    }
    for (size_t k = 0; k < 200 && begin + k < count; ++k)
      mix[begin + k] += 0.15 * noise(generator) * (1 - k / 200.0);
  }
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = ToSample(std::clamp(mix[i], -1.0, 1.0));
  return samples;
}

}  // namespace

bool SignalFromName(const std::string& name, Signal& signal) {
  for (Signal s : {Signal::PinkNoise, Signal::Sweep, Signal::Speech, Signal::Tone, Signal::Chords,
                   Signal::Square440, Signal::Square55, Signal::Square440Quiet, Signal::Drums,
                   Signal::Attacks, Signal::Castanets, Signal::Piano}) {
    if (name == SignalName(s)) {
      signal = s;
      return true;
    }
  }
  return false;
}

const char* SignalName(Signal signal) {
  switch (signal) {
    case Signal::PinkNoise:
      return "noise";
    case Signal::Sweep:
      return "sweep";
    case Signal::Speech:
      return "speech";
    case Signal::Tone:
      return "tone";
    case Signal::Chords:
      return "chords";
    case Signal::Square440:
      return "square440";
    case Signal::Square55:
      return "square55";
    case Signal::Square440Quiet:
      return "square440-1dB";
    case Signal::Drums:
      return "drums";
    case Signal::Attacks:
      return "attacks";
    case Signal::Castanets:
      return "castanets";
    case Signal::Piano:
      return "piano";
  }
  return "";
}

std::vector<int16_t> Generate(Signal signal, size_t count, uint32_t rate, uint32_t variant) {
  const double transpose = Transposition(variant);
  switch (signal) {
    case Signal::PinkNoise:
      return PinkNoise(count, variant);
    case Signal::Sweep:
      return Sweep(count, rate);
    case Signal::Speech:
      return Speech(count, rate, variant);
    case Signal::Tone:
      return Tone(count, rate);
    case Signal::Chords:
      return Chords(count, rate, variant);
    case Signal::Square440:
      return Square(count, rate, 440 * transpose, 1.0);
    case Signal::Square55:
      return Square(count, rate, 55 * transpose, 1.0);
    case Signal::Square440Quiet: {
      // Just below full scale: -1 dB, and for the held-out ones -0.5 to -1.5.
      const double decibels = variant == 0 ? -1.0 : -0.5 - 0.5 * (variant % 3);
      return Square(count, rate, 440 * transpose, std::pow(10.0, decibels / 20.0));
    }
    case Signal::Drums:
      return Drums(count, rate, variant);
    case Signal::Attacks:
      return Attacks(count, rate, variant);
    case Signal::Castanets:
      return Castanets(count, rate, variant);
    case Signal::Piano:
      return Piano(count, rate, variant);
  }
  return {};
}

bool WriteWAV(const char* path, const std::vector<int16_t>& samples, uint32_t rate) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  WAVHeader header;
  FillWAVHeader(header.bytes, static_cast<uint32_t>(samples.size() * 2), rate);
  bool ok = std::fwrite(header.bytes, 1, sizeof header.bytes, file) == sizeof header.bytes;
  // Samples go out in blocks of 65536, so 100000 take two writes, the second of 34464. A failed
  // write ends the loop through ok.
  for (size_t i = 0; ok && i < samples.size(); i += 65536) {
    uint8_t block[131072];
    const size_t n = std::min<size_t>(65536, samples.size() - i);
    for (size_t k = 0; k < n; ++k) {
      block[2 * k] = static_cast<uint8_t>(samples[i + k]);
      // WAV samples are little-endian, written here byte by byte whatever the host's order: -2
      // becomes FE, FF.
      block[2 * k + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i + k]) >> 8);
    }
    ok = std::fwrite(block, 1, 2 * n, file) == 2 * n;
  }
  // fclose comes first so that the file is closed even after a failed write, and its result counts
  // because it flushes the last buffered bytes.
  return std::fclose(file) == 0 && ok;
}

}  // namespace adpcm68::bench
