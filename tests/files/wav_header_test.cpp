// SPDX-License-Identifier: MIT
// The canonical 44-byte WAV header: its bytes at each rate, read back by the
// reader.
#include <gtest/gtest.h>

#include <cstring>

#include "files/wavfile/wavfile.h"
#include "test_support.h"

namespace adpcm68 {
namespace {

using test::Bytes;

// Spells out the expected 44 bytes for mono 16-bit sound at 44100 Hz, with the low three bytes of
// the two size fields left as parameters, and compares them with what FillWAVHeader writes. The
// RIFF size is the data size plus 36, so 2 bytes of data give 38. Two more tests check another
// rate and feed a filled header to ParseWAV.
Bytes Golden(uint8_t riff0, uint8_t riff1, uint8_t riff2, uint8_t data0, uint8_t data1,
             uint8_t data2) {
  return {'R', 'I', 'F',  'F',  riff0, riff1, riff2, 0,     'W',   'A',   'V',
          'E', 'f', 'm',  't',  ' ',   16,    0,     0,     0,     1,     0,
          1,   0,   0x44, 0xAC, 0,     0,     0x88,  0x58,  0x01,  0x00,  2,
          0,   16,  0,    'd',  'a',   't',   'a',   data0, data1, data2, 0};
}

TEST(WAVHeader, GoldenBytes) {
  const std::pair<uint32_t, Bytes> cases[] = {
      {0, Golden(36, 0, 0, 0, 0, 0)},
      {2, Golden(38, 0, 0, 2, 0, 0)},
      // 88200 = 0x015888, 88236 = 0x0158AC
      {88200, Golden(0xAC, 0x58, 0x01, 0x88, 0x58, 0x01)},
  };
  for (const auto& [dataSize, golden] : cases) {
    WAVHeader header;
    // The filler value occurs in no golden header, so a byte that FillWAVHeader leaves unwritten
    // shows up as a difference.
    std::memset(header.bytes, 0xEE, sizeof header.bytes);
    FillWAVHeader(&header, dataSize);
    EXPECT_EQ(Bytes(header.bytes, header.bytes + 44), golden) << dataSize;
  }
}

TEST(WAVHeader, OtherRatesChangeOnlyRateAndByteRate) {
  uint8_t header[44];
  FillWAVHeader(header, 100, 8000);
  const Bytes bytes(header, header + 44);
  EXPECT_EQ(test::U32At(bytes, 24), 8000u);
  // One channel of 2-byte samples: 8000 * 2 = 16000.
  EXPECT_EQ(test::U32At(bytes, 28), 16000u);
  EXPECT_EQ(test::U32At(bytes, 40), 100u);
}

TEST(WAVHeader, IsReadBackByTheReader) {
  // Four zero bytes follow the header so that the data size of 4 is really present; the reader
  // refuses data that runs past the end.
  uint8_t header[44 + 4] = {};
  FillWAVHeader(header, 4);
  const WAVLayout layout = ParseWAV(header, sizeof header);
  EXPECT_EQ(layout.status, WAVStatus::Accepted);
  EXPECT_EQ(layout.sampleRate, 44100u);
  EXPECT_EQ(layout.dataOffset, 44u);
  EXPECT_EQ(layout.dataSize, 4u);
}

}  // namespace
}  // namespace adpcm68
