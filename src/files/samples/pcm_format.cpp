// SPDX-License-Identifier: MIT
#include "pcm_format.h"

#include "messages/messages.h"

namespace adpcm68 {

// The reader walked to both chunks and read the format fields, whatever it
// then thought of them.
bool FormatKnown(const WAVLayout& wav) {
  return wav.hasFormatFields && wav.hasData &&
         (wav.status == WAVStatus::Accepted || wav.status == WAVStatus::NotPCM ||
          wav.status == WAVStatus::NotMono || wav.status == WAVStatus::Not16Bit);
}

// Empty when the samples can be read, else why not.
std::string ReadSourceFormat(const WAVLayout& wav, SourceFormat& format) {
  const bool extensible = wav.formatTag == 0xFFFE;
  const uint16_t tag = extensible ? (wav.hasSubformat ? wav.subformatTag : 0) : wav.formatTag;
  const std::string takes = "; --convert takes integer PCM (8 to 32 bits) and 32- or 64-bit float";
  if (tag != 1 && tag != 3) return "format tag " + DescribeFormatTag(wav) + takes;
  const unsigned bits = wav.bitsPerSample;
  if (tag == 1 && (bits == 0 || bits > 32)) return std::to_string(bits) + "-bit PCM" + takes;
  if (tag == 3 && bits != 32 && bits != 64) return std::to_string(bits) + "-bit float" + takes;
  if (wav.channels == 0) return "0 channels in the 'fmt ' chunk";
  if (wav.sampleRate == 0) return "a sample rate of 0 Hz in the 'fmt ' chunk";
  format.bytes = (bits + 7) / 8;
  format.kind = tag == 3 ? SampleKind::Float
                         : (format.bytes == 1 ? SampleKind::Unsigned8 : SampleKind::SignedInteger);
  format.bits = extensible && wav.validBits && wav.validBits <= bits ? wav.validBits : bits;
  format.channels = wav.channels;
  format.rate = wav.sampleRate;
  return "";
}

bool ConvertCanRead(const WAVLayout& wav) {
  SourceFormat format;
  return FormatKnown(wav) && ReadSourceFormat(wav, format).empty();
}

}  // namespace adpcm68
