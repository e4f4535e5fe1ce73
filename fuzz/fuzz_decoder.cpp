// SPDX-License-Identifier: MIT
// Any bytes are a stream: the decode must take them all and give a WAV
// file the reader accepts, with two samples a byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/wavfile/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adpcm68;
  std::vector<uint8_t> wav;
  ConvertOptions options;
  options.bufferBytes = 4096;  // several buffers for inputs of a few KiB
  if (DecodeADPCM68(ConvertSource::Memory(data, size), ConvertSink::Memory(wav), options).status !=
      ConvertStatus::Done)
    std::abort();
  if (wav.size() != WAVHeaderSize + 4 * size) std::abort();
  const WAVLayout layout = ParseWAV(wav.data(), wav.size());
  if (layout.status != WAVStatus::Accepted || layout.dataSize != 4 * size) std::abort();
  return 0;
}
