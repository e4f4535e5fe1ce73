// SPDX-License-Identifier: MIT
// A build without the sound-file library: RIFF/WAVE files only.
#include <cerrno>

#include "sound_file.h"

namespace adpcm68 {

struct SoundFileReader::State {
  SoundFileFormat format;
};

SoundFileReader::SoundFileReader() : state_(new State) {}
SoundFileReader::~SoundFileReader() = default;
bool SoundFileReader::Available() { return false; }
ConvertStatus SoundFileReader::Open(const ConvertSource&, std::string& refusal, int&) {
  refusal = "this build reads WAV files only (built without libsndfile)";
  return ConvertStatus::Rejected;
}
const SoundFileFormat& SoundFileReader::format() const { return state_->format; }
ConvertStatus SoundFileReader::Next(const uint8_t*& data, size_t& frames, std::string&, int&) {
  data = nullptr;
  frames = 0;
  return ConvertStatus::Done;
}
uint64_t SoundFileReader::bytesRead() const { return 0; }
void SoundFileReader::CloseInput() {}

struct FLACWriter::State {};

FLACWriter::FLACWriter() : state_(new State) {}
FLACWriter::~FLACWriter() = default;
bool FLACWriter::Available() { return false; }
ConvertStatus FLACWriter::Open(const ConvertSink&, bool, uint32_t, int& systemError) {
  systemError = ENOTSUP;
  return ConvertStatus::TargetUncreatable;
}
bool FLACWriter::Write(const uint8_t*, size_t, int&) { return false; }
ConvertStatus FLACWriter::Finish(int& systemError) {
  systemError = ENOTSUP;
  return ConvertStatus::TargetWriteFailed;
}
uint64_t FLACWriter::written() const { return 0; }

}  // namespace adpcm68
