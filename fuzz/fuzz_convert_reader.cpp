// SPDX-License-Identifier: MIT
// The --convert PCM reader on every layout it takes: the first four bytes
// choose the format (integer, float or extensible; 1 to 8 channels; the
// container width; the rate) and the rest are its samples; the input is also
// read as a whole file of its own. A conversion either refuses or gives a
// 44100 Hz 16-bit mono image whose header states its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/files.h"
#include "files/samples/pcm_to_mono16.h"

namespace {

using namespace adpcm68;

// Rates the resampler meets in real files; far lower ones make outputs
// thousands of times their input, which is no fault.
constexpr uint32_t MinRate = 4000;

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }

void Check(const uint8_t* wav, size_t size) {
  WAVLayout layout = ParseWAV(wav, size);
  if (layout.hasFormatFields && layout.sampleRate < MinRate) return;
  std::vector<uint8_t> canonical;
  const PCMConversion result = ConvertToMono16(wav, size, canonical, layout);
  if (result.status != ConvertStatus::Done) return;
  if (canonical.size() < WAVHeaderSize || (canonical.size() - WAVHeaderSize) % 2) std::abort();
  uint8_t header[WAVHeaderSize];
  FillWAVHeader(header, static_cast<uint32_t>(canonical.size() - WAVHeaderSize));
  if (std::memcmp(header, canonical.data(), WAVHeaderSize) != 0) std::abort();
  if (ParseWAV(canonical.data(), canonical.size()).status != WAVStatus::Accepted) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size < 4) return 0;
  static const uint16_t bits[] = {8, 16, 24, 32, 64, 12, 20, 48};
  static const uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  const unsigned kind = data[0] % 3;  // PCM, float, extensible
  const uint16_t channels = static_cast<uint16_t>(1 + data[1] % 8);
  const uint16_t width = bits[data[2] % 8];
  const uint32_t rate = rates[data[3] % 8];
  const uint16_t container = static_cast<uint16_t>((width + 7) / 8 * 8);
  const uint16_t align = static_cast<uint16_t>(channels * container / 8);
  std::vector<uint8_t> format;
  Put16(format, kind == 0 ? 1 : kind == 1 ? 3 : 0xFFFE);
  Put16(format, channels);
  Put32(format, rate);
  Put32(format, rate * align);
  Put16(format, align);
  Put16(format, container);
  if (kind == 2) {
    Put16(format, 22);
    Put16(format, width);  // valid bits
    Put32(format, 0);      // channel mask
    Put16(format, data[0] & 0x80 ? 3 : 1);
    static const uint8_t guid[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    format.insert(format.end(), guid, guid + sizeof guid);
  }
  std::vector<uint8_t> wav;
  PutId(wav, "RIFF");
  Put32(wav, static_cast<uint32_t>(4 + 8 + format.size() + 8 + (size - 4)));
  PutId(wav, "WAVE");
  PutId(wav, "fmt ");
  Put32(wav, static_cast<uint32_t>(format.size()));
  wav.insert(wav.end(), format.begin(), format.end());
  PutId(wav, "data");
  Put32(wav, static_cast<uint32_t>(size - 4));
  wav.insert(wav.end(), data + 4, data + size);
  Check(wav.data(), wav.size());
  return 0;
}
