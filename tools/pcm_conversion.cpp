/*
 * Turns a WAV file of another format into a complete 16-bit mono WAV image at the stream's rate,
 * held in memory. ConvertToMono16 parses and checks the source, bounds the output size, then takes
 * one of two paths: an exact copy or widening, or mixing, resampling and dithering in blocks. Both
 * append samples after space kept for the header, which is filled in last, when the length is
 * known. Failures come back as a status with a refusal text.
 */
#include "pcm_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "messages.h"
#include "pcm_format.h"
#include "resampler.h"

namespace adpcm68::tool {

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

// One sample as a value in [-1, 1): integers of any width scaled by their
// container, so a 16-bit sample v is exactly v / 32768.
double ReadSample(const uint8_t* p, const SourceFormat& format) {
  switch (format.kind) {
    case SampleKind::Unsigned8:
      return (p[0] - 128) / 128.0;
    case SampleKind::SignedInteger: {
      uint32_t value = 0;
      // Bytes go to the top of the 32-bit word, which puts the sign bit in place for every width.
      // A 16-bit 0x4000 becomes 0x40000000, and divided by 2^31 that is 0.5.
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
  // NaN would pass both clamps in the quantizer, as comparisons with it are false, and converting
  // it to an integer is undefined. Values beyond full scale are kept here and clamped there.
  return std::isnan(value) ? 0.0 : value;
}

// The mean of a frame's channels.
float MixFrame(const uint8_t* frame, const SourceFormat& format) {
  double sum = 0;
  for (unsigned c = 0; c < format.channels; ++c)
    sum += ReadSample(frame + c * format.bytes, format);
  // Dividing by the channel count keeps the mix within the range of its inputs: two channels at
  // 0.9 give 0.9, not 1.8.
  return static_cast<float>(sum / format.channels);
}

// Triangular-PDF dither of one LSB peak either way, from a fixed-seed
// generator so the same file always gives the same stream.
class DitheredQuantizer {
 public:
  int16_t operator()(double value) {
    // The difference of two uniform values in [0, 1) lies between -1 and 1, with values near 0 the
    // likeliest.
    const double scaled = value * 32768.0 + Uniform() - Uniform();
    const double rounded = std::floor(scaled + 0.5);
    // Clamped while still a double: an input of 1.0 scales to 32768, which an int16_t cannot hold.
    if (rounded >= 32767) return 32767;
    if (rounded <= -32768) return -32768;
    return static_cast<int16_t>(rounded);
  }

 private:
  double Uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The top 53 bits fill a double's precision exactly, so the result can reach 0 but not 1.
    return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
  }
  // The seed must not be zero: the shifts and XORs would then yield zero for good and there would
  // be no dither.
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

void AppendSample(std::vector<uint8_t>& out, int16_t sample) {
  const auto bits = static_cast<uint16_t>(sample);
  out.push_back(static_cast<uint8_t>(bits));
  out.push_back(static_cast<uint8_t>(bits >> 8));
}

// Already 16-bit mono at the stream's rate, or 8-bit mono, which widens
// exactly: no dither, the samples as they are.
bool IsExact(const SourceFormat& format) {
  return format.rate == OutputSampleRate && format.channels == 1 &&
         format.kind != SampleKind::Float && format.bytes <= 2;
}

void ConvertExactly(const uint8_t* data, uint64_t frames, const SourceFormat& format,
                    std::vector<uint8_t>& out) {
  if (format.bytes == 2) {
    out.insert(out.end(), data, data + frames * 2);
    return;
  }
  // Centres the unsigned byte and scales it: 0 gives -32768, 128 gives 0 and 255 gives 32512, so
  // the cast always fits.
  for (uint64_t i = 0; i < frames; ++i)
    AppendSample(out, static_cast<int16_t>((data[i] - 128) * 256));
}

// Mixed down, resampled if the rate is not the stream's, then dithered to
// 16 bits, a block of frames at a time.
bool ConvertWithResampling(const uint8_t* data, uint64_t frames, const SourceFormat& format,
                           std::vector<uint8_t>& out, std::string& error) {
  const bool resample = format.rate != OutputSampleRate;
  Resampler resampler;
  if (resample && !resampler.Start(format.rate, OutputSampleRate, error)) return false;
  // One quantizer serves the whole file, so the dither runs on across blocks instead of repeating
  // in each.
  DitheredQuantizer quantize;
  auto emit = [&](const std::vector<float>& samples) {
    for (float sample : samples) AppendSample(out, quantize(sample));
  };
  constexpr uint64_t Block = 4096;
  std::vector<float> mixed;
  std::vector<float> resampled;
  for (uint64_t start = 0; start < frames; start += Block) {
    mixed.resize(static_cast<size_t>(std::min(Block, frames - start)));
    for (size_t i = 0; i < mixed.size(); ++i)
      mixed[i] = MixFrame(data + (start + i) * format.frameBytes(), format);
    if (!resample) {
      emit(mixed);
      continue;
    }
    resampled.clear();
    if (!resampler.Process(mixed.data(), mixed.size(), resampled, error)) return false;
    emit(resampled);
  }
  // A last call without input draws out what the resampler still holds; without it the end of the
  // sound would be missing.
  if (resample) {
    resampled.clear();
    if (!resampler.Process(nullptr, 0, resampled, error)) return false;
    emit(resampled);
  }
  return true;
}

}  // namespace

// The encode verdict in the info command uses this too, so it suggests --convert only where this
// build can resample the rate.
bool ConversionTakes(const WAVLayout& wav) {
  return ConvertCanRead(wav) && (wav.sampleRate == OutputSampleRate || Resampler::Available());
}

PCMConversion ConvertToMono16(const uint8_t* wav, size_t size, std::vector<uint8_t>& canonical,
                              WAVLayout& layout) {
  PCMConversion result;
  layout = ParseWAV(wav, size);
  auto refuse = [&](ConvertStatus status, std::string why) {
    result.status = status;
    result.refusal = std::move(why);
    return result;
  };
  if (!FormatKnown(layout)) return refuse(ConvertStatus::Rejected, DescribeWAVProblem(layout));
  // The offset is tested first, so the subtraction cannot wrap. The new status is stored in the
  // caller's layout as well, and the wording is taken from it.
  if (layout.dataOffset > size || layout.dataSize > size - layout.dataOffset) {
    layout.status = WAVStatus::DataPastEnd;
    return refuse(ConvertStatus::Rejected, DescribeWAVProblem(layout));
  }
  SourceFormat format;
  std::string problem = ReadSourceFormat(layout, format);
  if (!problem.empty()) return refuse(ConvertStatus::Rejected, problem);
  if (format.rate != OutputSampleRate && !Resampler::Available())
    return refuse(ConvertStatus::Rejected,
                  std::to_string(format.rate) +
                      " Hz: this build has no resampler (built without libsoxr), so --convert "
                      "takes 44100 Hz files only");

  // The division drops a partial frame at the end: 10 bytes of 16-bit stereo give 2 frames.
  const uint64_t frames = layout.dataSize / format.frameBytes();
  // What the resampler gives, with room for its rounding.
  const uint64_t outFrames = frames * OutputSampleRate / format.rate + 64;
  // One second at 48000 Hz is estimated as 44100 + 64 frames. The limit is tested in 64 bits,
  // before the sizes are narrowed and the memory is reserved.
  if (WAVHeaderSize + 2 * outFrames > UINT32_MAX)
    return refuse(ConvertStatus::TooLarge,
                  "too large: at 44100 Hz its samples would not fit in a WAV file's 4 GiB");
  try {
    canonical.clear();
    canonical.reserve(static_cast<size_t>(WAVHeaderSize + 2 * outFrames));
    // Holds the header's place so that samples can be appended straight after it.
    canonical.resize(WAVHeaderSize);
    const uint8_t* data = wav + layout.dataOffset;
    if (IsExact(format)) {
      ConvertExactly(data, frames, format, canonical);
    } else if (!ConvertWithResampling(data, frames, format, canonical, problem)) {
      // The buffer may already hold some samples here, so callers must go by the status and not by
      // its contents.
      return refuse(ConvertStatus::Rejected, problem);
    }
  } catch (const std::bad_alloc&) {
    canonical.clear();
    return refuse(ConvertStatus::OutOfMemory, "not enough memory");
  }
  // The pointer is taken only now because appending can move the buffer, and the size written is
  // the real one, not the estimate.
  FillWAVHeader(canonical.data(), static_cast<uint32_t>(canonical.size() - WAVHeaderSize));
  const SourceFormat target;
  // `did` stays empty when the source already has the target's rate, channels and sample format.
  if (Describe(format) != Describe(target))
    result.did = Describe(format) + " \u2192 " + Describe(target);
  return result;
}

}  // namespace adpcm68::tool
