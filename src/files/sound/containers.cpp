// SPDX-License-Identifier: MIT
#include "containers.h"

#include <cstring>

#include "sound_file.h"

namespace adpcm68 {

namespace {

bool StartsWith(const uint8_t* bytes, size_t size, size_t offset, const char* text,
                size_t length = 0) {
  if (!length) length = std::strlen(text);
  return size >= offset + length && std::memcmp(bytes + offset, text, length) == 0;
}

// One MPEG audio frame header at `p`: its length in bytes, or 0 where the
// four bytes are no header (free-format frames, whose length is not stated,
// are not taken).
size_t MPEGFrameLength(const uint8_t* p, unsigned& version, unsigned& layer, unsigned& rate) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  version = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
  layer = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const unsigned bitrateIndex = p[2] >> 4;
  const unsigned rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  static const unsigned short kbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const unsigned rates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const unsigned bitrate = kbps[mpeg1 ? 0 : 1][3 - layer][bitrateIndex] * 1000u;
  const unsigned padding = (p[2] >> 1) & 1;
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  const unsigned factor = layer == 1 && !mpeg1 ? 72 : 144;
  return factor * bitrate / rate + padding;
}

// Frames that follow each other with the same version, layer and rate: a
// stream's bytes rarely do that by chance. Three in a row where the bytes
// hold them, and never fewer than two.
bool StartsMPEGFrames(const uint8_t* bytes, size_t size) {
  size_t offset = 0;
  unsigned version = 0, layer = 0, rate = 0;
  int frames = 0;
  while (frames < 3 && offset + 4 <= size) {
    unsigned v = 0, l = 0, r = 0;
    const size_t length = MPEGFrameLength(bytes + offset, v, l, r);
    if (length < 4 || (frames > 0 && (v != version || l != layer || r != rate))) break;
    version = v;
    layer = l;
    rate = r;
    ++frames;
    offset += length;
  }
  return frames >= 3 || (frames == 2 && offset + 4 > size);
}

// AAC in ADTS frames: a sync word with layer 0, then a frame length that
// leads to the next sync word.
bool StartsADTS(const uint8_t* bytes, size_t size) {
  if (size < 7 || bytes[0] != 0xFF || (bytes[1] & 0xF6) != 0xF0) return false;
  const size_t length = (size_t{bytes[3]} & 3) << 11 | size_t{bytes[4]} << 3 | bytes[5] >> 5;
  if (length < 7) return false;
  if (length + 2 > size) return true;
  return bytes[length] == 0xFF && (bytes[length + 1] & 0xF6) == 0xF0;
}

}  // namespace

Container RecogniseContainer(const uint8_t* start, size_t size) {
  // Twelve bytes at least: a shorter input is no RIFF file of any form.
  if (StartsWith(start, size, 0, "RIFF") && size >= 12)
    return StartsWith(start, size, 8, "WAVE") ? Container::RIFFWAVE : Container::OtherRIFF;
  if (StartsWith(start, size, 0, "RIFX")) return Container::RIFX;
  if (StartsWith(start, size, 0, "RF64")) return Container::RF64;
  if (StartsWith(start, size, 0, "BW64")) return Container::BW64;
  if (StartsWith(start, size, 0, "riff") && size >= 5 && start[4] == 0x2E) return Container::Wave64;
  if (StartsWith(start, size, 0, "FORM") && StartsWith(start, size, 8, "AIFF"))
    return Container::AIFF;
  if (StartsWith(start, size, 0, "FORM") && StartsWith(start, size, 8, "AIFC"))
    return Container::AIFC;
  if (StartsWith(start, size, 0, "OggS")) return Container::Ogg;
  if (StartsWith(start, size, 0, "fLaC")) return Container::FLAC;
  if (StartsWith(start, size, 0, "ID3")) return Container::MP3WithID3;
  if (StartsWith(start, size, 0, "caff")) return Container::CAF;
  if (StartsWith(start, size, 0, ".snd") || StartsWith(start, size, 0, "dns."))
    return Container::AU;
  if (StartsWith(start, size, 4, "ftyp")) return Container::MP4;
  if (StartsWith(start, size, 0, "\x1A\x45\xDF\xA3")) return Container::Matroska;
  if (StartsWith(start, size, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)) return Container::ASF;
  if (StartsWith(start, size, 0, "wvpk")) return Container::WavPack;
  if (StartsWith(start, size, 0, "MAC ")) return Container::APE;
  // Marks of other formats the sound-file library reads.
  if (StartsWith(start, size, 0, "Creative Voice File") || StartsWith(start, size, 0, "NIST_1A") ||
      (StartsWith(start, size, 0, "FORM") &&
       (StartsWith(start, size, 8, "8SVX") || StartsWith(start, size, 8, "16SV"))) ||
      StartsWith(start, size, 0, "2BIT") || StartsWith(start, size, 0, " paf") ||
      StartsWith(start, size, 0, "fap ") || StartsWith(start, size, 0, "MATLAB 5.0") ||
      StartsWith(start, size, 0, "\x64\xA3\x01\x00", 4) ||
      StartsWith(start, size, 0, "\x00\x01\xA3\x64", 4))
    return Container::OtherSoundFile;
  if (StartsMPEGFrames(start, size)) return Container::MPEGFrames;
  if (StartsADTS(start, size)) return Container::ADTS;
  return Container::Unknown;
}

bool SoundFileMayRead(Container container) {
  switch (container) {
    case Container::RF64:
    case Container::BW64:
    case Container::Wave64:
    case Container::RIFX:
    case Container::AIFF:
    case Container::AIFC:
    case Container::Ogg:
    case Container::FLAC:
    case Container::MP3WithID3:
    case Container::MPEGFrames:
    case Container::CAF:
    case Container::AU:
    case Container::OtherSoundFile:
      return true;
    default:
      return false;
  }
}

bool SoundFileDecodesWAVFormat(uint16_t formatTag) {
  switch (formatTag) {
    case 0x0002:  // MS ADPCM
    case 0x0006:  // A-law
    case 0x0007:  // µ-law
    case 0x0011:  // IMA ADPCM
    case 0x0031:  // GSM 6.10
      return true;
  }
  return false;
}

namespace {

uint16_t WAVFormatTag(const WAVLayout& layout) {
  return layout.formatTag == 0xFFFE && layout.hasSubformat ? layout.subformatTag : layout.formatTag;
}

}  // namespace

bool SoundFileDecodesWAV(const uint8_t* start, size_t size) {
  if (!SoundFileReader::Available()) return false;
  const WAVLayout layout = ParseWAV(start, size);
  return layout.hasFormatFields && SoundFileDecodesWAVFormat(WAVFormatTag(layout));
}

std::string EncodedWAVName(const uint8_t* start, size_t size) {
  switch (WAVFormatTag(ParseWAV(start, size))) {
    case 0x0002:
      return "a WAV file of MS ADPCM";
    case 0x0006:
      return "a WAV file of A-law";
    case 0x0007:
      return "a WAV file of \xC2\xB5-law";
    case 0x0011:
      return "a WAV file of IMA ADPCM";
    case 0x0031:
      return "a WAV file of GSM 6.10";
  }
  return "a WAV file";
}

std::string ContainerName(Container container) {
  switch (container) {
    case Container::Unknown:
    case Container::RIFFWAVE:
      return "";
    case Container::OtherRIFF:
      return "a RIFF file that is not WAVE";
    case Container::RIFX:
      return "a RIFX file (big-endian RIFF)";
    case Container::RF64:
      return "an RF64 file (WAV with 64-bit sizes)";
    case Container::BW64:
      return "a BW64 file (broadcast WAV with 64-bit sizes)";
    case Container::Wave64:
      return "a Wave64 file (WAV with 64-bit sizes and GUID chunk names)";
    case Container::AIFF:
      return "an AIFF file";
    case Container::AIFC:
      return "an AIFF-C file";
    case Container::Ogg:
      return "an Ogg file";
    case Container::FLAC:
      return "a FLAC file";
    case Container::MP3WithID3:
      return "an MP3 file (it starts with an ID3 tag)";
    case Container::MPEGFrames:
      return "an MP3 file (MPEG audio frames)";
    case Container::CAF:
      return "a CAF file";
    case Container::AU:
      return "an AU file";
    case Container::OtherSoundFile:
      return "an audio file";
    case Container::MP4:
      return "an MP4/M4A file";
    case Container::ADTS:
      return "an AAC file (ADTS frames)";
    case Container::Matroska:
      return "a Matroska/WebM file";
    case Container::ASF:
      return "a WMA/ASF file";
    case Container::WavPack:
      return "a WavPack file";
    case Container::APE:
      return "a Monkey's Audio file";
  }
  return "";
}

}  // namespace adpcm68
