// For builds without an audio input: every open fails as if no device
// existed, so Start reports 1.
#include "wave_input.h"

namespace adpcm68 {

namespace {

uint32_t NoOpen(WaveInHandle*, uint32_t, const WaveInFormat*, WaveInCallback, uintptr_t, uint32_t) {
  return MMSYSERR_NODRIVER;
}
uint32_t NoHeader(WaveInHandle, WaveInHeader*, uint32_t) { return MMSYSERR_INVALHANDLE; }
uint32_t NoDevice(WaveInHandle) { return MMSYSERR_INVALHANDLE; }

const WaveInDevice NoWaveIn{NoOpen, NoHeader, NoHeader, NoDevice, NoDevice, NoHeader, NoDevice};

}  // namespace

const WaveInDevice& PlatformWaveIn() { return NoWaveIn; }

}  // namespace adpcm68
