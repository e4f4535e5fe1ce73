// SPDX-License-Identifier: MIT
// For builds without an audio input: every open fails as if no device
// existed, so Start reports 1.
#include "wave_input.h"

namespace adpcm68 {

namespace {

WaveInResult NoOpen(WaveInHandle*, uint32_t, const WaveInFormat*, WaveInCallback, uintptr_t,
                    uint32_t) {
  return WaveInResult::NoDriver;
}
WaveInResult NoHeader(WaveInHandle, WaveInHeader*, uint32_t) { return WaveInResult::InvalidHandle; }
WaveInResult NoDevice(WaveInHandle) { return WaveInResult::InvalidHandle; }

const WaveInDevice NoWaveIn{NoOpen, NoHeader, NoHeader, NoDevice, NoDevice, NoHeader, NoDevice};

}  // namespace

const WaveInDevice& PlatformWaveIn() { return NoWaveIn; }

}  // namespace adpcm68
