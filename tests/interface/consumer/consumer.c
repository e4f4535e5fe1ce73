// SPDX-License-Identifier: MIT
/* A C host of the installed library: encodes a known ramp and decodes it. */
#include <adpcm68.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>

static int WriteRamp(const char* path) {
  /* The sizes describe 8 mono samples of 16 bits: 16 data bytes, and 36 + 16 = 52 as the RIFF
     size. The rate 0x44 0xAC is 44100 low byte first. */
  static const unsigned char header[44] = {
      'R', 'I', 'F', 'F', 52, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
      ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58,
      1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  16,   0,   0,   0};
  FILE* file = fopen(path, "wb");
  if (!file) return 0;
  fwrite(header, 1, sizeof header, file);
  for (int sample = 100; sample <= 800; sample += 100) {
    /* Low byte first whatever the host's byte order: 300 is 0x012C and is written as 2C 01. */
    const unsigned char bytes[2] = {(unsigned char)(sample & 0xFF), (unsigned char)(sample >> 8)};
    fwrite(bytes, 1, 2, file);
  }
  return fclose(file) == 0;
}

int main(void) {
  if (!WriteRamp("ramp.wav")) return 1;
  if (WAV2ADPCM68(u"ramp.wav", u"ramp.adpcm68") != ADPCM68_OK) return 2;
  /* Twice the 4 bytes expected, so a stream that came out too long shows as a wrong count instead
     of being cut to fit. */
  unsigned char stream[8];
  FILE* file = fopen("ramp.adpcm68", "rb");
  const size_t got = file ? fread(stream, 1, sizeof stream, file) : 0;
  if (file) fclose(file);
  const unsigned char expected[4] = {0x77, 0x77, 0x61, 0x11};
  if (got != 4 || memcmp(stream, expected, 4) != 0) return 3;
  if (ADPCM682WAV(u"ramp.adpcm68", u"back.wav") != ADPCM68_OK) return 4;
  file = fopen("back.wav", "rb");
  if (!file) return 5;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fclose(file);
  if (size != 44 + 16) return 6;
  /* Nothing is being recorded here, so the count must be 0. */
  if (ADPCMSoundRecorderStop() != 0) return 7;
  puts("consumer: ok");
  return 0;
}
