// SPDX-License-Identifier: MIT
#include "audio_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "adpcm68/codec.hpp"
#include "messages/messages.h"
#include "pipeline.h"
#include "samples/resampler.h"
#include "sound/containers.h"
#include "sound/sound_file.h"
#include "wavfile/input_source.h"

namespace adpcm68 {

namespace {

// A WAV file's samples a buffer at a time, but for a small one.
constexpr size_t WAVBufferBytes = size_t{1} << 20;
// Stream bytes decoded at a time.
constexpr size_t StreamPieceBytes = size_t{32} << 10;

ConvertStatus Refuse(PCMConversion& report, std::string why) {
  report.status = ConvertStatus::Rejected;
  report.refusal = std::move(why);
  return ConvertStatus::Rejected;
}

}  // namespace

struct AudioReader::State {
  enum class Kind : uint8_t { WAV, Sound, Stream };
  Kind kind = Kind::WAV;
  Options options;
  SourceFormat input;   // as the reader hands the frames
  SourceFormat output;  // as Read hands them
  uint64_t frames = UINT64_MAX;
  std::FILE* opened = nullptr;
  uint8_t start[ContainerSniffBytes];

  // WAV: buffered, or whole where the first buffer cannot tell the chunks.
  WAVDataReader wav;
  FileBuffer image;
  const uint8_t* whole = nullptr;
  size_t wholeLeft = 0;
  // The sound-file reader.
  SoundFileReader sound;
  // An ADPCM68 stream.
  InputSource stream;
  codec::StreamDecoder decoder;
  std::vector<uint8_t> streamBytes;
  std::vector<int16_t> decoded;
  std::vector<uint8_t> decodedBytes;
  // The sample stage and what it gave.
  std::unique_ptr<MonoConverter> converter;
  std::vector<uint8_t> staged;
  bool finished = false;

  ~State() {
    if (opened) std::fclose(opened);
  }

  ConvertStatus OpenWAV(const ConvertSource& source, PCMConversion& report, int& systemError);
  ConvertStatus RawFrames(const uint8_t*& data, size_t& count, PCMConversion& report,
                          int& systemError);
};

ConvertStatus AudioReader::State::OpenWAV(const ConvertSource& source, PCMConversion& report,
                                          int& systemError) {
  kind = Kind::WAV;
  ConvertStatus status = wav.Open(source, WAVBufferBytes, systemError, true);
  if (status != ConvertStatus::Done) return status;
  WAVLayout layout = wav.layout();
  if (!wav.buffered()) {
    status = wav.ReadWhole(image, systemError);
    if (status != ConvertStatus::Done) return status;
    layout = ParseWAV(image.data(), image.size(), nullptr, true);
    // The reader checks the data against the file only for a format it
    // takes: here every format is read.
    if (FormatKnown(layout) &&
        (layout.dataOffset > image.size() || layout.dataLength > image.size() - layout.dataOffset))
      layout.status = WAVStatus::DataPastEnd;
    layout.fileSize = image.size();
  }
  if (options.takeTruncated && layout.status == WAVStatus::DataPastEnd && layout.hasData &&
      layout.fileSize >= layout.dataOffset && layout.fileSize != UINT64_MAX) {
    layout.dataLength = std::min<uint64_t>(layout.fileSize - layout.dataOffset, layout.dataLength);
    layout.dataSize = static_cast<uint32_t>(layout.dataLength);
    layout.status = WAVStatus::Accepted;
  }
  if (!FormatKnown(layout)) return Refuse(report, DescribeWAVProblem(layout));
  const std::string problem = ReadSourceFormat(layout, input);
  if (!problem.empty()) return Refuse(report, problem);
  if (wav.buffered()) {
    wav.layout() = layout;
  } else {
    whole = image.data() + layout.dataOffset;
    wholeLeft = static_cast<size_t>(layout.dataLength / input.frameBytes() * input.frameBytes());
  }
  if (!(layout.pipeHeader && wav.size() == UnknownInputSize))
    frames = layout.dataLength / input.frameBytes();
  return ConvertStatus::Done;
}

AudioReader::AudioReader() : state_(new State) {}
AudioReader::~AudioReader() = default;

ConvertStatus AudioReader::Open(const ConvertSource& source, const Options& options,
                                PCMConversion& report, int& systemError) {
  State& s = *state_;
  s.options = options;
  report = PCMConversion{};
  size_t got = 0;
  const ConvertSource looked = LookAtSource(source, s.start, sizeof s.start, got, s.opened);
  const Container container = RecogniseContainer(s.start, got);
  ConvertStatus status = ConvertStatus::Done;
  const bool encodedWAV = container == Container::RIFFWAVE && SoundFileDecodesWAV(s.start, got);
  if ((SoundFileMayRead(container) && SoundFileReader::Available()) || encodedWAV) {
    s.kind = State::Kind::Sound;
    std::string problem;
    const std::string name = encodedWAV ? EncodedWAVName(s.start, got) : ContainerName(container);
    status = s.sound.Open(looked, problem, systemError);
    if (status == ConvertStatus::Rejected) return Refuse(report, name + " that " + problem);
    if (status != ConvertStatus::Done) return status;
    s.input = s.sound.format().samples;
    s.frames = s.sound.format().frames;
    report.read = name + " (" + s.sound.format().encoding + ")";
  } else if (container == Container::Unknown && options.decodeStreams) {
    s.kind = State::Kind::Stream;
    status = s.stream.Open(looked, systemError);
    if (status != ConvertStatus::Done) return status;
    s.input = SourceFormat{};
    s.input.rate = options.streamRate;
    if (s.stream.size() != UnknownInputSize) s.frames = 2 * s.stream.size();
  } else {
    status = s.OpenWAV(looked, report, systemError);
    if (status != ConvertStatus::Done) return status;
  }
  s.output = s.input;
  if (options.stage == Stage::Frames) return ConvertStatus::Done;
  const uint32_t rate = options.stage == Stage::Stream ? OutputSampleRate : s.input.rate;
  if (rate != s.input.rate && !Resampler::Available())
    return Refuse(report, std::to_string(s.input.rate) +
                              " Hz: this build has no resampler (built without libsoxr), so "
                              "--convert takes 44100 Hz files only");
  s.output = SourceFormat{};
  s.output.rate = rate;
  s.converter.reset(new MonoConverter(
      s.input,
      [&s](const uint8_t* samples, size_t count) {
        s.staged.insert(s.staged.end(), samples, samples + 2 * count);
        return true;
      },
      rate));
  std::string problem;
  if (!s.converter->Start(problem)) return Refuse(report, problem);
  if (options.stage == Stage::Stream) report.did = DescribeChange(s.input);
  return ConvertStatus::Done;
}

const SourceFormat& AudioReader::format() const { return state_->output; }
uint64_t AudioReader::frames() const { return state_->frames; }
bool AudioReader::isStream() const { return state_->kind == State::Kind::Stream; }

// The reader's own frames, before the stage.
ConvertStatus AudioReader::State::RawFrames(const uint8_t*& data, size_t& count,
                                            PCMConversion& report, int& systemError) {
  data = nullptr;
  count = 0;
  switch (kind) {
    case Kind::Sound: {
      std::string problem;
      const ConvertStatus status = sound.Next(data, count, problem, systemError);
      if (status == ConvertStatus::Rejected) return Refuse(report, problem);
      return status;
    }
    case Kind::Stream: {
      streamBytes.resize(StreamPieceBytes);
      size_t got = 0;
      if (!stream.Read(streamBytes.data(), streamBytes.size(), got, systemError))
        return ConvertStatus::SourceUnreadable;
      decoded.resize(2 * got);
      decoder.Decode(streamBytes.data(), got, decoded.data());
      decodedBytes.resize(4 * got);
      for (size_t i = 0; i < decoded.size(); ++i)
        WriteU16LE(decodedBytes.data() + 2 * i, static_cast<uint16_t>(decoded[i]));
      data = decodedBytes.data();
      count = decoded.size();
      return ConvertStatus::Done;
    }
    case Kind::WAV:
      break;
  }
  const size_t frameBytes = input.frameBytes();
  if (whole) {
    const size_t bytes = std::min(wholeLeft, WAVBufferBytes / frameBytes * frameBytes);
    data = whole;
    count = bytes / frameBytes;
    whole += bytes;
    wholeLeft -= bytes;
    return ConvertStatus::Done;
  }
  size_t size = 0;
  const ConvertStatus status = wav.Next(frameBytes, data, size, systemError);
  if (status == ConvertStatus::Rejected) {
    // A pipe's data chunk that ends early: what came is played where asked.
    if (options.takeTruncated) return ConvertStatus::Done;
    return Refuse(report, DescribeWAVProblem(wav.layout()));
  }
  count = size / frameBytes;
  return status;
}

ConvertStatus AudioReader::Read(const uint8_t*& data, size_t& frames, PCMConversion& report,
                                int& systemError) {
  State& s = *state_;
  data = nullptr;
  frames = 0;
  if (!s.converter) return s.RawFrames(data, frames, report, systemError);
  s.staged.clear();
  try {
    while (s.staged.empty() && !s.finished) {
      const uint8_t* raw = nullptr;
      size_t count = 0;
      const ConvertStatus status = s.RawFrames(raw, count, report, systemError);
      if (status != ConvertStatus::Done) return status;
      std::string problem;
      if (count == 0) {
        s.finished = true;
        if (!s.converter->Finish(problem) && !problem.empty()) return Refuse(report, problem);
      } else if (!s.converter->Convert(raw, count, problem) && !problem.empty()) {
        return Refuse(report, problem);
      }
    }
  } catch (const std::bad_alloc&) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  data = s.staged.data();
  frames = s.staged.size() / 2;
  return ConvertStatus::Done;
}

}  // namespace adpcm68
