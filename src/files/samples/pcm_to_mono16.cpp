// SPDX-License-Identifier: MIT
#include "pcm_to_mono16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "messages/messages.h"
#include "wavfile/wavfile_internal.h"

namespace adpcm68 {

namespace {

std::string ChannelName(unsigned channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(channels) + "-channel";
}

std::string Describe(const SourceFormat& format) {
  return std::to_string(format.rate) + " Hz " + ChannelName(format.channels) + " " +
         std::to_string(format.bits) + "-bit" + (format.kind == SampleKind::Float ? " float" : "");
}

constexpr double FloatFullRange = std::numeric_limits<float>::max();

// One sample as a value in [-1, 1): integers of any width scaled by their
// container, so a 16-bit sample v is exactly v / 32768.
double ReadSample(const uint8_t* p, const SourceFormat& format) {
  switch (format.kind) {
    case SampleKind::Unsigned8:
      return (p[0] - 128) / 128.0;
    case SampleKind::SignedInteger: {
      uint32_t value = 0;
      for (unsigned i = 0; i < format.bytes; ++i)
        value |= uint32_t{p[i]} << (8 * (4 - format.bytes + i));
      return static_cast<int32_t>(value) / 2147483648.0;
    }
    case SampleKind::Float:
      break;
  }
  double value;
  if (format.bytes == 4) {
    const uint32_t bits = ReadU32LE(p);
    float single;
    std::memcpy(&single, &bits, sizeof single);
    value = single;
  } else {
    const uint64_t bits = ReadU32LE(p) | uint64_t{ReadU32LE(p + 4)} << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  // NaN is silence; an infinity the largest float, so that it mixes with
  // the other channels as a finite value far past full scale.
  if (std::isnan(value)) return 0.0;
  return std::clamp(value, -FloatFullRange, FloatFullRange);
}

// The mean of a frame's channels.
float MixFrame(const uint8_t* frame, const SourceFormat& format) {
  double sum = 0;
  for (unsigned c = 0; c < format.channels; ++c)
    sum += ReadSample(frame + c * format.bytes, format);
  return static_cast<float>(sum / format.channels);
}

// What the resampler gives for the whole data, with room for its rounding.
uint64_t OutFrames(const WAVLayout& layout, const SourceFormat& format) {
  const uint64_t frames = layout.dataLength / format.frameBytes();
  return frames * OutputSampleRate / format.rate + 64;
}

}  // namespace

// Triangular-PDF dither of one LSB peak either way, from a fixed-seed
// generator so the same file always gives the same stream.
class DitheredQuantizer {
 public:
  int16_t operator()(double value) {
    const double scaled = value * 32768.0 + Uniform() - Uniform();
    const double rounded = std::floor(scaled + 0.5);
    if (rounded >= 32767) return 32767;
    if (rounded <= -32768) return -32768;
    return static_cast<int16_t>(rounded);
  }

 private:
  double Uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
  }
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

namespace {

constexpr size_t BlockFrames = 4096;

void AppendSample(std::vector<uint8_t>& out, int16_t sample) {
  const auto bits = static_cast<uint16_t>(sample);
  out.push_back(static_cast<uint8_t>(bits));
  out.push_back(static_cast<uint8_t>(bits >> 8));
}

// Already 16-bit mono at the stream's rate, or 8-bit mono, which widens
// exactly: no dither, the samples as they are.
bool IsExact(const SourceFormat& format, uint32_t outputRate) {
  return format.rate == outputRate && format.channels == 1 && format.kind != SampleKind::Float &&
         format.bytes <= 2;
}

PCMConversion Refusal(ConvertStatus status, std::string why) {
  PCMConversion refused;
  refused.status = status;
  refused.refusal = std::move(why);
  return refused;
}

// What the layout alone tells, before a sample is read: both chunks were
// found, and the data lies within the `size` bytes of the file (a pipe's,
// of unknown size, is judged at its end).
PCMConversion CheckLayout(WAVLayout& layout, uint64_t size) {
  if (!FormatKnown(layout)) return Refusal(ConvertStatus::Rejected, DescribeWAVProblem(layout));
  if (size != UnknownInputSize &&
      (layout.dataOffset > size || layout.dataLength > size - layout.dataOffset)) {
    layout.status = WAVStatus::DataPastEnd;
    return Refusal(ConvertStatus::Rejected, DescribeWAVProblem(layout));
  }
  return {};
}

// Then whether the samples can be read and converted, and, converted whole
// into a WAV image, fit in it; converted a buffer at a time, a stream has
// no length limit.
PCMConversion CheckFormat(const WAVLayout& layout, SourceFormat& format, bool wholeImage) {
  const std::string problem = ReadSourceFormat(layout, format);
  if (!problem.empty()) return Refusal(ConvertStatus::Rejected, problem);
  if (format.rate != OutputSampleRate && !Resampler::Available())
    return Refusal(ConvertStatus::Rejected,
                   std::to_string(format.rate) +
                       " Hz: this build has no resampler (built without libsoxr), so --convert "
                       "takes 44100 Hz files only");
  if (wholeImage && WAVHeaderSize + 2 * OutFrames(layout, format) > UINT32_MAX)
    return Refusal(ConvertStatus::TooLarge,
                   "too large: at 44100 Hz its samples would not fit in a WAV file's 4 GiB");
  return {};
}

}  // namespace

std::string DescribeChange(const SourceFormat& format) {
  const SourceFormat target;
  if (Describe(format) == Describe(target)) return "";
  return Describe(format) + " \u2192 " + Describe(target);
}

MonoConverter::MonoConverter(const SourceFormat& format, Output output, uint32_t outputRate)
    : format_(format),
      output_(std::move(output)),
      outputRate_(outputRate),
      resample_(format.rate != outputRate),
      quantize_(new DitheredQuantizer) {
  mixed_.reserve(BlockFrames);
}

MonoConverter::~MonoConverter() = default;

bool MonoConverter::Start(std::string& error) {
  return !resample_ || resampler_.Start(format_.rate, outputRate_, error);
}

bool MonoConverter::Convert(const uint8_t* data, size_t frames, std::string& error) {
  if (IsExact(format_, outputRate_)) return Exact(data, frames);
  for (size_t i = 0; i < frames; ++i) {
    mixed_.push_back(MixFrame(data + i * format_.frameBytes(), format_));
    if (mixed_.size() == BlockFrames && !Block(error)) return false;
  }
  return true;
}

bool MonoConverter::Finish(std::string& error) {
  if (IsExact(format_, outputRate_)) return true;
  if (!mixed_.empty() && !Block(error)) return false;
  if (!resample_) return true;
  resampled_.clear();
  return resampler_.Process(nullptr, 0, resampled_, error) && Emit(resampled_);
}

bool MonoConverter::Exact(const uint8_t* data, size_t frames) {
  if (format_.bytes == 2) return output_(data, frames);
  for (size_t start = 0; start < frames; start += BlockFrames) {
    const size_t count = std::min(BlockFrames, frames - start);
    samples_.clear();
    for (size_t i = start; i < start + count; ++i)
      AppendSample(samples_, static_cast<int16_t>((data[i] - 128) * 256));
    if (!output_(samples_.data(), count)) return false;
  }
  return true;
}

// Mixed down, resampled if the rate is not the stream's, then dithered.
bool MonoConverter::Block(std::string& error) {
  bool emitted;
  if (!resample_) {
    emitted = Emit(mixed_);
  } else {
    // Clipped first, as the quantizer clips at the stream's rate: a value
    // far past full scale would ring through the filter for milliseconds.
    for (float& sample : mixed_) sample = std::clamp(sample, -1.0f, 1.0f);
    resampled_.clear();
    if (!resampler_.Process(mixed_.data(), mixed_.size(), resampled_, error)) return false;
    emitted = Emit(resampled_);
  }
  mixed_.clear();
  return emitted;
}

bool MonoConverter::Emit(const std::vector<float>& samples) {
  samples_.clear();
  for (float sample : samples) AppendSample(samples_, (*quantize_)(sample));
  return output_(samples_.data(), samples.size());
}

bool ConversionTakes(const WAVLayout& wav) {
  return ConvertCanRead(wav) && (wav.sampleRate == OutputSampleRate || Resampler::Available());
}

PCMConversion ConvertToMono16(const uint8_t* wav, size_t size, std::vector<uint8_t>& canonical,
                              WAVLayout& layout, bool pipeHeaders) {
  layout = ParseWAV(wav, size, nullptr, pipeHeaders);
  PCMConversion result = CheckLayout(layout, size);
  if (result.status != ConvertStatus::Done) return result;
  SourceFormat format;
  result = CheckFormat(layout, format, true);
  if (result.status != ConvertStatus::Done) return result;
  try {
    canonical.clear();
    canonical.reserve(static_cast<size_t>(WAVHeaderSize + 2 * OutFrames(layout, format)));
    canonical.resize(WAVHeaderSize);
    MonoConverter converter(format, [&](const uint8_t* samples, size_t count) {
      canonical.insert(canonical.end(), samples, samples + 2 * count);
      return true;
    });
    std::string problem;
    if (!converter.Start(problem) ||
        !converter.Convert(wav + layout.dataOffset,
                           static_cast<size_t>(layout.dataLength / format.frameBytes()), problem) ||
        !converter.Finish(problem))
      return Refusal(ConvertStatus::Rejected, problem);
  } catch (const std::bad_alloc&) {
    canonical.clear();
    return Refusal(ConvertStatus::OutOfMemory, "not enough memory");
  }
  FillWAVHeader(canonical.data(), static_cast<uint32_t>(canonical.size() - WAVHeaderSize));
  result.did = DescribeChange(format);
  return result;
}

namespace {

// The whole file read, converted and encoded, as every file once was.
ConvertResult ConvertAndEncodeWholeInput(WAVDataReader& reader, const ConvertSink& output,
                                         const ConvertOptions& options, PCMConversion& pcm) {
  ConvertResult result;
  FileBuffer source;
  result.status = reader.ReadWhole(source, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  std::vector<uint8_t> converted;
  pcm = ConvertToMono16(source.data(), source.size(), converted, result.wav, options.pipeHeaders);
  result.wav.inputSized = reader.size() != UnknownInputSize;
  result.status = pcm.status;
  if (result.status != ConvertStatus::Done) return result;
  const WAVLayout layout = result.wav;
  result = EncodeWAV(ConvertSource::Memory(converted.data(), converted.size()), output, options);
  result.wav = layout;
  return result;
}

ConvertResult& Refused(ConvertResult& result, PCMConversion& pcm, PCMConversion refusal) {
  pcm = std::move(refusal);
  result.status = pcm.status;
  return result;
}

// Reads a pipe to the end of its data chunk: a chunk cut short is what the
// whole file is refused for first.
ConvertResult& RefusedAtTheEnd(WAVDataReader& reader, ConvertResult& result, PCMConversion& pcm,
                               PCMConversion refusal) {
  if (reader.size() == UnknownInputSize) {
    const uint8_t* data = nullptr;
    size_t size = 1;
    ConvertStatus read = ConvertStatus::Done;
    while (read == ConvertStatus::Done && size > 0)
      read = reader.Next(1, data, size, result.systemError);
    if (read == ConvertStatus::Rejected)
      refusal = Refusal(read, DescribeWAVProblem(reader.layout()));
    else if (read != ConvertStatus::Done)
      refusal = Refusal(read, "");
  }
  return Refused(result, pcm, std::move(refusal));
}

}  // namespace

ConvertResult EncodeConverted(const std::string& input, const std::string& output,
                              const ConvertOptions& options, PCMConversion& pcm,
                              size_t bufferBytes) {
  return EncodeConverted(input, ConvertSink::Named(output), options, pcm, bufferBytes);
}

ConvertResult EncodeConverted(const std::string& input, const ConvertSink& output,
                              const ConvertOptions& options, PCMConversion& pcm,
                              size_t bufferBytes) {
  return EncodeConverted(ConvertSource::Named(input), output, options, pcm, bufferBytes);
}

ConvertResult EncodeConverted(const ConvertSource& input, const ConvertSink& output,
                              const ConvertOptions& options, PCMConversion& pcm,
                              size_t bufferBytes) {
  ConvertResult result;
  WAVDataReader reader;
  result.status = reader.Open(input, bufferBytes, result.systemError, options.pipeHeaders);
  if (result.status != ConvertStatus::Done) return result;
  if (!reader.buffered()) return ConvertAndEncodeWholeInput(reader, output, options, pcm);

  WAVLayout& layout = reader.layout();
  PCMConversion checked = CheckLayout(layout, reader.size());
  if (checked.status != ConvertStatus::Done) return Refused(result, pcm, std::move(checked));
  // The searching encoder takes all the samples at once.
  if (options.quality > 0) return ConvertAndEncodeWholeInput(reader, output, options, pcm);
  SourceFormat format;
  checked = CheckFormat(layout, format, false);
  if (checked.status != ConvertStatus::Done)
    return RefusedAtTheEnd(reader, result, pcm, std::move(checked));

  ConvertOptions buffered = options;
  buffered.bufferBytes = bufferBytes;
  BufferedEncoder encoder(buffered);
  result.status = encoder.Open(output, result.systemError);
  if (result.status != ConvertStatus::Done) return result;
  MonoConverter converter(format, [&encoder](const uint8_t* samples, size_t count) {
    return encoder.Push(samples, count);
  });
  std::string problem;
  if (!converter.Start(problem))
    return Refused(result, pcm, Refusal(ConvertStatus::Rejected, problem));
  // A failed write stops the conversion, and the encoder's Finish reports it.
  for (bool writing = true; writing;) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    result.status = reader.Next(format.frameBytes(), data, size, result.systemError);
    if (result.status == ConvertStatus::Rejected)
      return Refused(result, pcm, Refusal(result.status, DescribeWAVProblem(layout)));
    if (result.status != ConvertStatus::Done) return result;
    if (size == 0) break;
    writing = converter.Convert(data, size / format.frameBytes(), problem);
    CountCoded(options, size);
    if (!problem.empty()) return Refused(result, pcm, Refusal(ConvertStatus::Rejected, problem));
  }
  if (!converter.Finish(problem) && !problem.empty())
    return Refused(result, pcm, Refusal(ConvertStatus::Rejected, problem));
  result = encoder.Finish();
  result.wav = layout;
  if (result.status == ConvertStatus::Done) pcm.did = DescribeChange(format);
  return result;
}

}  // namespace adpcm68
