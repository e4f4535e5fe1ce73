// SPDX-License-Identifier: MIT
#include "pipeline.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "paths/paths.h"
#include "samples/resampler.h"
#include "wavfile/file_replacement.h"
#include "wavfile/wavfile_internal.h"

namespace adpcm68 {

namespace {

bool IsStreamReady(const SourceFormat& format) {
  return format.channels == 1 && format.rate == OutputSampleRate && format.bits == 16 &&
         format.kind == SampleKind::SignedInteger && format.bytes == 2;
}

std::string ChannelWord(unsigned channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(channels) + " channels";
}

// "a FLAC file (16-bit PCM, 48000 Hz stereo)"
std::string DescribeRead(const std::string& container, const SoundFileFormat& format) {
  return container + " (" + format.encoding + ", " + std::to_string(format.samples.rate) + " Hz " +
         ChannelWord(format.samples.channels) + ")";
}

ConvertResult Refused(PCMConversion& report, ConvertStatus status, std::string why) {
  ConvertResult result;
  result.status = status;
  report.status = status;
  report.refusal = std::move(why);
  return result;
}

// The samples a searching encode takes all at once, gathered as the stage
// gives them.
class GatheredSamples {
 public:
  bool Append(const uint8_t* samples, size_t count) {
    const size_t bytes = count * 2;
    if (used_ + bytes > buffer_.size()) {
      size_t grown = buffer_.size() ? buffer_.size() : size_t{1} << 20;
      while (grown < used_ + bytes) grown *= 2;
      if (!buffer_.Resize(grown)) return false;
    }
    std::memcpy(buffer_.data() + used_, samples, bytes);
    used_ += bytes;
    return true;
  }
  const uint8_t* data() const { return buffer_.data(); }
  size_t count() const { return used_ / 2; }

 private:
  FileBuffer buffer_;
  size_t used_ = 0;
};

// A sound file's frames through the sample stage into the coder.
ConvertResult EncodeSoundFile(const ConvertSource& source, const ConvertSink& sink,
                              const ConvertOptions& options, PCMConversion& report,
                              const std::string& container) {
  ConvertResult result;
  SoundFileReader reader;
  std::string problem;
  result.status = reader.Open(source, problem, result.systemError);
  if (result.status == ConvertStatus::Rejected)
    return Refused(report, result.status, container + " that " + problem);
  if (result.status != ConvertStatus::Done) return result;
  const SoundFileFormat& format = reader.format();
  report.read = DescribeRead(container, format);
  if (!options.convert && !(format.exact16 && IsStreamReady(format.samples)))
    return Refused(report, ConvertStatus::Rejected,
                   report.read +
                       "; encode takes 16-bit mono at 44100 Hz, and encode --convert "
                       "takes this (mixed to mono, resampled, dithered)");
  if (format.samples.rate != OutputSampleRate && !Resampler::Available())
    return Refused(report, ConvertStatus::Rejected,
                   std::to_string(format.samples.rate) +
                       " Hz: this build has no resampler (built without libsoxr), so --convert "
                       "takes 44100 Hz files only");

  BufferedEncoder encoder(options);
  result.status = encoder.Open(sink, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  const bool gather = options.quality > 0;
  GatheredSamples gathered;
  bool outOfMemory = false;
  MonoConverter converter(format.samples, [&](const uint8_t* samples, size_t count) {
    if (!gather) return encoder.Push(samples, count);
    outOfMemory = !gathered.Append(samples, count);
    return !outOfMemory;
  });
  if (!converter.Start(problem)) return Refused(report, ConvertStatus::Rejected, problem);
  uint64_t counted = 0;
  try {
    for (bool going = true; going;) {
      const uint8_t* data = nullptr;
      size_t frames = 0;
      result.status = reader.Next(data, frames, problem, result.systemError);
      if (result.status == ConvertStatus::Rejected)
        return Refused(report, result.status, container + ": " + problem);
      if (result.status != ConvertStatus::Done) return result;
      if (frames == 0) break;
      going = converter.Convert(data, frames, problem);
      if (!problem.empty()) return Refused(report, ConvertStatus::Rejected, problem);
      // The greedy coder counts nothing itself; the search counts its samples.
      if (!gather) {
        CountCoded(options, reader.bytesRead() - counted);
        counted = reader.bytesRead();
      }
    }
    if (!converter.Finish(problem) && !problem.empty())
      return Refused(report, ConvertStatus::Rejected, problem);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) {
    result.status = ConvertStatus::OutOfMemory;
    result.systemError = ENOMEM;
    return result;
  }
  reader.CloseInput();
  if (gather) encoder.EncodeAll(gathered.data(), gathered.count());
  result = encoder.Finish();
  if (result.status == ConvertStatus::Done && options.convert)
    report.did = DescribeChange(format.samples);
  return result;
}

}  // namespace

ConvertSource LookAtSource(const ConvertSource& source, uint8_t* start, size_t wanted, size_t& got,
                           std::FILE*& opened) {
  got = 0;
  opened = nullptr;
  switch (source.kind) {
    case ConvertSource::Kind::Memory:
      got = std::min(wanted, source.size);
      if (got) std::memcpy(start, source.data, got);
      return source;
    case ConvertSource::Kind::StandardInput:
      if (source.data || source.openFile) {
        // Bytes read already: they are what there is to look at.
        got = std::min(wanted, source.size);
        if (got) std::memcpy(start, source.data, got);
        return source;
      }
      return LookAtStandardInput(start, wanted, got);
    case ConvertSource::Kind::File:
      break;
  }
  std::FILE* file = OpenFilePath(source.path, "rb");
  if (!file) return source;  // the conversion says why
  int ignored = 0;
  const FileKind kind = KindOfOpenFile(file);
  if (kind != FileKind::Pipe) {
    // A regular file is read again from its start; the conversion refuses
    // anything else.
    if (kind == FileKind::Regular) ReadFromFile(file, start, wanted, got, ignored);
    std::fclose(file);
    return source;
  }
  // A named pipe gives its bytes once: they are handed on.
  ReadFromFile(file, start, wanted, got, ignored);
  opened = file;
  return ConvertSource::OpenFileAfter(file, start, got);
}

ConvertResult EncodeAudio(const ConvertSource& source, const ConvertSink& sink,
                          const ConvertOptions& options, PCMConversion& report) {
  report = PCMConversion{};
  uint8_t start[ContainerSniffBytes];
  size_t got = 0;
  std::FILE* opened = nullptr;
  const ConvertSource looked = LookAtSource(source, start, sizeof start, got, opened);
  const Container container = RecogniseContainer(start, got);
  ConvertResult result;
  if (SoundFileMayRead(container) && SoundFileReader::Available())
    result = EncodeSoundFile(looked, sink, options, report, ContainerName(container));
  else if (container == Container::RIFFWAVE && options.convert && SoundFileDecodesWAV(start, got))
    // A-law, ADPCM and the other WAV encodings the sound-file reader decodes.
    result = EncodeSoundFile(looked, sink, options, report, EncodedWAVName(start, got));
  else if (options.convert)
    result = EncodeConverted(looked, sink, options, report,
                             options.bufferBytes ? options.bufferBytes : ConvertBufferBytes);
  else
    result = EncodeWAV(looked, sink, options);
  if (opened) std::fclose(opened);
  return result;
}

}  // namespace adpcm68
