// The WAV reader and chunk walk on arbitrary bytes, through the same
// in-memory path the export takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
  FileBuffer stream;
  WAVLayout encoded;
  const ConvertStatus status = EncodeWAVImage(data, size, stream, encoded);
  if ((status == ConvertStatus::Done) != (layout.status == WAVStatus::Accepted)) std::abort();
  if (status == ConvertStatus::Done) {
    if (layout.dataOffset + layout.dataSize > size) std::abort();
    if (layout.formatOffset + 16 > size) std::abort();
    if (layout.walk == ChunkWalk::Padded && !layout.passedOddChunk) std::abort();
    if (stream.size() != StreamBytesFor(layout.dataSize >> 1)) std::abort();
  }
  return 0;
}
