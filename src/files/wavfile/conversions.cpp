#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "codec/codec.h"
#include "wavfile.h"

namespace adpcm68 {

namespace {

// The searching encoder needs memory and threads of its own.
ConvertStatus SearchEncode(const uint8_t* samples, int32_t count, uint8_t* out, int quality,
                           unsigned threads) {
  try {
    ADPCMSearchEncode(samples, count, out, quality, threads);
    return ConvertStatus::Done;
  } catch (const std::bad_alloc&) {
    return ConvertStatus::OutOfMemory;
  } catch (const std::system_error&) {
    return ConvertStatus::OutOfMemory;
  }
}

}  // namespace

ConvertStatus EncodeWAVImage(const uint8_t* wav, size_t size, FileBuffer& stream, WAVLayout& layout,
                             unsigned threads, int quality) {
  layout = ParseWAV(wav, size);
  if (layout.status != WAVStatus::Accepted) return ConvertStatus::Rejected;
  const uint32_t sampleCount = layout.dataSize >> 1;
  if (!stream.Allocate(StreamBytesFor(sampleCount))) return ConvertStatus::OutOfMemory;
  if (quality > 0)
    return SearchEncode(wav + layout.dataOffset, static_cast<int32_t>(sampleCount), stream.data(),
                        quality, threads);
  ADPCMState state{0, 0};
  ADPCMEncodeParallel(&state, wav + layout.dataOffset, static_cast<int32_t>(sampleCount),
                      stream.data(), threads);
  return ConvertStatus::Done;
}

ConvertStatus DecodeStreamImage(const uint8_t* stream, size_t size, uint32_t sampleRate,
                                FileBuffer& wav, unsigned threads) {
  if (size > MaxStreamBytes) return ConvertStatus::TooLarge;
  const uint32_t dataSize = static_cast<uint32_t>(size) * 4;
  if (!wav.Allocate(WAVHeaderSize + static_cast<size_t>(dataSize)))
    return ConvertStatus::OutOfMemory;
  FillWAVHeader(wav.data(), dataSize, sampleRate);
  ADPCMState state{0, 0};
  ADPCMDecodeParallel(&state, stream, static_cast<int32_t>(size * 2), wav.data() + WAVHeaderSize,
                      threads);
  return ConvertStatus::Done;
}

namespace {

// Stream bytes decoded before their samples are written out: few enough
// segments that the decoder's threads meet seldom, which costs most on a
// busy machine.
constexpr size_t DecodeSegmentBytes = size_t{16} << 20;

// A source's bytes: memory where they are, anything else read whole.
struct SourceBytes {
  FileBuffer buffer;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

ConvertStatus TakeSource(const ConvertSource& source, SourceBytes& bytes, int& systemError,
                         uint64_t maxSize = UINT64_MAX) {
  if (source.kind == ConvertSource::Kind::Memory) {
    if (source.size > maxSize) return ConvertStatus::TooLarge;
    bytes.data = source.data;
    bytes.size = source.size;
    return ConvertStatus::Done;
  }
  const ConvertStatus read = ReadWholeSource(source, bytes.buffer, systemError, maxSize);
  bytes.data = bytes.buffer.data();
  bytes.size = bytes.buffer.size();
  return read;
}

ConvertResult& Deliver(const uint8_t* data, size_t size, const ConvertSink& sink,
                       const ConvertOptions& options, ConvertResult& result) {
  SinkWriter writer;
  result.status = writer.Open(sink, options.exclusive, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  writer.Write(data, size, result.systemError);
  result.status = writer.Commit(result.systemError);
  result.bytesWritten = writer.written();
  return result;
}

}  // namespace

ConvertResult EncodeWAV(const ConvertSource& source, const ConvertSink& sink,
                        const ConvertOptions& options) {
  ConvertResult result;
  SourceBytes wav;
  result.status = TakeSource(source, wav, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  FileBuffer stream;
  result.status =
      EncodeWAVImage(wav.data, wav.size, stream, result.wav, options.threads, options.quality);
  if (result.status == ConvertStatus::OutOfMemory) result.systemError = ENOMEM;
  if (result.status != ConvertStatus::Done) return result;
  return Deliver(stream.data(), StreamBytesOf(result.wav), sink, options, result);
}

ConvertResult DecodeADPCM68(const ConvertSource& source, const ConvertSink& sink,
                            const ConvertOptions& options) {
  ConvertResult result;
  SourceBytes stream;
  result.status = TakeSource(source, stream, result.systemError, MaxStreamBytes);
  if (result.status != ConvertStatus::Done) return result;
  if (stream.size > MaxStreamBytes) {
    result.status = ConvertStatus::TooLarge;
    return result;
  }
  const uint32_t dataSize = static_cast<uint32_t>(stream.size) * 4;
  FileBuffer wav;
  if (!wav.Allocate(WAVHeaderSize + static_cast<size_t>(dataSize))) {
    result.systemError = ENOMEM;
    result.status = ConvertStatus::OutOfMemory;
    return result;
  }
  FillWAVHeader(wav.data(), dataSize, options.sampleRate);
  SinkWriter writer;
  result.status = writer.Open(sink, options.exclusive, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  // The image is decoded a segment at a time, each written as soon as it is
  // decoded, so the device takes the first while later ones are decoded;
  // the decoder's state runs on from segment to segment, so the bytes are
  // those of one decode.
  ADPCMState state{0, 0};
  bool writing = writer.Write(wav.data(), WAVHeaderSize, result.systemError);
  for (size_t done = 0; writing && done < stream.size;) {
    const size_t piece = std::min(stream.size - done, DecodeSegmentBytes);
    uint8_t* samples = wav.data() + WAVHeaderSize + done * 4;
    ADPCMDecodeParallel(&state, stream.data + done, static_cast<int32_t>(piece * 2), samples,
                        options.threads);
    writing = writer.Write(samples, piece * 4, result.systemError);
    done += piece;
  }
  result.status = writer.Commit(result.systemError);
  result.bytesWritten = writer.written();
  return result;
}

ConvertResult ConvertWAVFile(const char* sourcePath, const char* targetPath,
                             const ConvertOptions& options) {
  return EncodeWAV(ConvertSource::File(sourcePath), ConvertSink::File(targetPath), options);
}

ConvertResult ConvertADPCM68File(const char* sourcePath, const char* targetPath,
                                 const ConvertOptions& options) {
  return DecodeADPCM68(ConvertSource::File(sourcePath), ConvertSink::File(targetPath), options);
}

int ConvertWAVToADPCM68(const char* sourcePath, const char* targetPath) {
  return ConvertWAVFile(sourcePath, targetPath).status == ConvertStatus::Done ? 1 : 0;
}

int ConvertADPCM68ToWAV(const char* sourcePath, const char* targetPath) {
  return ConvertADPCM68File(sourcePath, targetPath).status == ConvertStatus::Done ? 1 : 0;
}

}  // namespace adpcm68
