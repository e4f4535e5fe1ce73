// SPDX-License-Identifier: MIT
// adpcm68::files (include/adpcm68/files.hpp): the one encode and the one
// decode, with their results in the tool's words.
#include <cerrno>

#include "../messages/messages.h"
#include "../pipeline/pipeline.h"
#include "../wavfile/wav_header.h"
#include "adpcm68/codec.hpp"
#include "adpcm68/files.hpp"

namespace adpcm68::files {

namespace {

Result Refusal(const std::string& reason) {
  Result result;
  result.status = Status::Refused;
  result.reason = reason;
  return result;
}

// The options as the conversions take them, or why not.
bool Convertible(const Options& options, ConvertOptions& convert, Result& refusal) {
  if (options.quality < 0 || options.quality > codec::MaxQuality) {
    refusal = Refusal("quality must be from 0 to " + std::to_string(codec::MaxQuality));
    return false;
  }
  if (options.rate < 1 || options.rate > MaxRate) {
    refusal = Refusal("rate must be from 1 to " + std::to_string(MaxRate) + " Hz");
    return false;
  }
  convert.quality = options.quality;
  convert.threads = options.threads;
  convert.exclusive = !options.overwrite;
  convert.sampleRate = options.rate;
  convert.convert = options.convert;
  return true;
}

bool IsRefusal(const ConvertResult& converted) {
  switch (converted.status) {
    case ConvertStatus::Rejected:
    case ConvertStatus::TooLarge:
    case ConvertStatus::TargetExists:
      return true;
    case ConvertStatus::SourceNotAFile:
      return converted.systemError == 0;  // a device or socket; a folder has EISDIR
    default:
      return false;
  }
}

Result Described(const ConvertResult& converted, const std::string& source,
                 const std::string& target, const PCMConversion& report = {}) {
  Result result;
  result.bytesWritten = converted.bytesWritten;
  result.converted = report.did;
  if (converted.status == ConvertStatus::Done) return result;
  result.bytesWritten = 0;
  result.converted.clear();
  result.status = IsRefusal(converted) ? Status::Refused : Status::SystemError;
  result.reason = report.refusal.empty() ? DescribeFailure(converted) : report.refusal;
  result.error = converted.systemError;
  if (converted.status == ConvertStatus::OutOfMemory) result.error = ENOMEM;
  if (converted.status == ConvertStatus::TargetExists) result.error = EEXIST;
  result.path = IsTargetFailure(converted.status) ? target : source;
  return result;
}

using Conversion = ConvertResult (*)(const ConvertSource&, const ConvertSink&,
                                     const ConvertOptions&);

Result ConvertFile(Conversion convert, const std::string& source, const std::string& target,
                   const Options& options) {
  ConvertOptions convertOptions;
  Result refusal;
  if (!Convertible(options, convertOptions, refusal)) return refusal;
  return Described(convert(ConvertSource::File(source.c_str()), ConvertSink::File(target.c_str()),
                           convertOptions),
                   source, target);
}

Result ConvertMemory(Conversion convert, const uint8_t* data, size_t size,
                     std::vector<uint8_t>& output, const Options& options) {
  ConvertOptions convertOptions;
  Result refusal;
  if (!Convertible(options, convertOptions, refusal)) return refusal;
  return Described(
      convert(ConvertSource::Memory(data, size), ConvertSink::Memory(output), convertOptions), "",
      "");
}

// The one encode, from any source the readers take.
Result Encode(const ConvertSource& source, const ConvertSink& sink, const std::string& sourceName,
              const std::string& targetName, const Options& options) {
  ConvertOptions convertOptions;
  Result refusal;
  if (!Convertible(options, convertOptions, refusal)) return refusal;
  PCMConversion report;
  const ConvertResult converted = EncodeAudio(source, sink, convertOptions, report);
  return Described(converted, sourceName, targetName, report);
}

}  // namespace

Result EncodeFile(const std::string& source, const std::string& target, const Options& options) {
  return Encode(ConvertSource::File(source.c_str()), ConvertSink::File(target.c_str()), source,
                target, options);
}

Result DecodeFile(const std::string& source, const std::string& target, const Options& options) {
  return ConvertFile(DecodeADPCM68, source, target, options);
}

Result EncodeMemory(const uint8_t* audio, size_t size, std::vector<uint8_t>& output,
                    const Options& options) {
  return Encode(ConvertSource::Memory(audio, size), ConvertSink::Memory(output), "", "", options);
}

Result DecodeMemory(const uint8_t* stream, size_t size, std::vector<uint8_t>& output,
                    const Options& options) {
  return ConvertMemory(DecodeADPCM68, stream, size, output, options);
}

}  // namespace adpcm68::files
