// SPDX-License-Identifier: MIT
// The same bytes through the conversions a buffer at a time, the buffer cut
// at a fuzzed size, and whole: the results must agree, status, refusal and
// every byte written. The first two bytes choose the buffer; the rest are the
// input, taken both as a WAV file to encode and as a stream to decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/files.h"

namespace {

using namespace adpcm68;

// More than any input the fuzzer makes: the whole input in one buffer.
constexpr size_t Whole = size_t{1} << 24;

template <typename Convert>
void Compare(Convert convert, const uint8_t* input, size_t size, size_t buffer) {
  ConvertOptions cut;
  cut.bufferBytes = buffer;
  ConvertOptions whole;
  whole.bufferBytes = Whole;
  std::vector<uint8_t> inPieces, inOne;
  const ConvertResult a =
      convert(ConvertSource::Memory(input, size), ConvertSink::Memory(inPieces), cut);
  const ConvertResult b =
      convert(ConvertSource::Memory(input, size), ConvertSink::Memory(inOne), whole);
  if (a.status != b.status || inPieces != inOne || a.bytesWritten != b.bytesWritten) std::abort();
  if (a.status == ConvertStatus::Rejected && a.wav.status != b.wav.status) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t buffer = 1 + (data[0] | size_t{data[1]} << 8);
  Compare(EncodeWAV, data + 2, size - 2, buffer);
  Compare(DecodeADPCM68, data + 2, size - 2, buffer);
  return 0;
}
