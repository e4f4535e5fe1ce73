#include "sample_reading.h"

#include "files/files.h"

namespace adpcm68::tool {

namespace {

void TakeSamples(const uint8_t* data, size_t count, MonoSamples& sound) {
  sound.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    sound.samples[i] =
        static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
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
  if (convert) {
    std::vector<uint8_t> canonical;
    WAVLayout layout;
    const PCMConversion pcm = ConvertToMono16(file.data(), file.size(), canonical, layout);
    if (pcm.status != ConvertStatus::Done) {
      reason = pcm.refusal.empty() ? DescribeWAVProblem(layout) : pcm.refusal;
      return false;
    }
    sound.rate = OutputSampleRate;
    sound.converted = pcm.did;
    TakeSamples(canonical.data() + WAVHeaderSize, (canonical.size() - WAVHeaderSize) / 2, sound);
    return true;
  }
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
