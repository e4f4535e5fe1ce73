// Any bytes are a stream: the decoder must take them all and give a WAV
// image the reader accepts, with two samples a byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "files/wavfile/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adpcm68;
  FileBuffer wav;
  if (DecodeStreamImage(data, size, OutputSampleRate, wav) != ConvertStatus::Done) std::abort();
  if (wav.size() != WAVHeaderSize + 4 * size) std::abort();
  const WAVLayout layout = ParseWAV(wav.data(), wav.size());
  if (layout.status != WAVStatus::Accepted || layout.dataSize != 4 * size) std::abort();
  return 0;
}
