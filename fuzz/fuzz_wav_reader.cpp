// SPDX-License-Identifier: MIT
// The WAV reader and chunk walk on arbitrary bytes, and the encode the
// exports and the tool take, buffered over inputs of a few KiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/codec.h"
#include "files/wavfile/wavfile.h"

namespace {

struct CountingVisitor : adpcm68::ChunkVisitor {
  size_t chunks = 0;
  void OnChunk(const uint8_t*, uint32_t, uint64_t) override { ++chunks; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adpcm68;
  CountingVisitor visitor;
  const WAVLayout layout = ParseWAV(data, size, &visitor);
  std::vector<uint8_t> stream;
  ConvertOptions options;
  options.bufferBytes = 4096;
  const ConvertStatus status =
      EncodeWAV(ConvertSource::Memory(data, size), ConvertSink::Memory(stream), options).status;
  if ((status == ConvertStatus::Done) != (layout.status == WAVStatus::Accepted)) std::abort();
  if (status == ConvertStatus::Done) {
    if (layout.dataOffset + layout.dataSize > size) std::abort();
    if (layout.formatOffset + 16 > size) std::abort();
    if (layout.walk == ChunkWalk::Padded && !layout.passedOddChunk) std::abort();
    if (stream.size() != StreamBytesOf(layout)) std::abort();
  }
  return 0;
}
