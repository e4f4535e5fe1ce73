// SPDX-License-Identifier: MIT
#include "sample_reading.h"

#include <algorithm>

#include "files/files.h"

namespace adpcm68::tool {

namespace {

void TakeSamples(const uint8_t* data, size_t count, MonoSamples& sound) {
  sound.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    sound.samples[i] =
        static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
}

// Any file the readers take, through the pipeline's reader: with the stage
// as encode --convert runs it, or without, where its samples must be 16-bit
// mono already.
bool ReadThroughPipeline(const FileBuffer& file, bool convert, MonoSamples& sound,
                         std::string& reason) {
  AudioReader reader;
  AudioReader::Options options;
  options.stage = convert ? AudioReader::Stage::Stream : AudioReader::Stage::Frames;
  PCMConversion report;
  int systemError = 0;
  ConvertResult result;
  result.status =
      reader.Open(ConvertSource::Memory(file.data(), file.size()), options, report, systemError);
  const SourceFormat& format = reader.format();
  if (result.status == ConvertStatus::Done && !convert &&
      (format.channels != 1 || format.bytes != 2 || format.kind != SampleKind::SignedInteger)) {
    reason = report.read + ": compare takes 16-bit mono (encode --convert takes it)";
    return false;
  }
  std::vector<uint8_t> samples;
  while (result.status == ConvertStatus::Done) {
    const uint8_t* data = nullptr;
    size_t frames = 0;
    result.status = reader.Read(data, frames, report, systemError);
    if (result.status != ConvertStatus::Done || frames == 0) break;
    samples.insert(samples.end(), data, data + 2 * frames);
  }
  if (result.status != ConvertStatus::Done) {
    result.systemError = systemError;
    reason = report.refusal.empty() ? DescribeFailure(result) : report.refusal;
    return false;
  }
  sound.rate = format.rate;
  sound.converted = report.did;
  TakeSamples(samples.data(), samples.size() / 2, sound);
  return true;
}

}  // namespace

bool ReadMonoSamples(const std::string& path, bool convert, MonoSamples& sound,
                     std::string& reason) {
  FileBuffer file;
  ConvertResult result;
  result.status = ReadWholeFile(path.c_str(), file, result.systemError);
  if (result.status != ConvertStatus::Done) {
    reason = DescribeFailure(result);
    return false;
  }
  const Container container =
      RecogniseContainer(file.data(), std::min<size_t>(file.size(), ContainerSniffBytes));
  if (convert || container != Container::RIFFWAVE)
    return ReadThroughPipeline(file, convert, sound, reason);
  const WAVLayout layout = ParseWAV(file.data(), file.size());
  if (layout.status != WAVStatus::Accepted) {
    reason = DescribeWAVProblem(layout);
    return false;
  }
  sound.rate = layout.sampleRate;
  TakeSamples(file.data() + layout.dataOffset, layout.dataSize / 2, sound);
  return true;
}

}  // namespace adpcm68::tool
