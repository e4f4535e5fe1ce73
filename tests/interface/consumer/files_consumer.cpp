// SPDX-License-Identifier: MIT
// A C++ user of the installed file API: a conversion done, one refused with
// the tool's reason, one failing with errno and the path, and the version.
#include <adpcm68/files.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Appends the value low byte first, whatever the host's byte order: 2036 is 0x7F4 and becomes F4
// 07 00 00.
void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 16-bit PCM WAV image of `channels` channels holding `frames` zero frames.
std::vector<uint8_t> Wav(uint16_t channels, uint32_t frames) {
  const uint32_t data = frames * channels * 2;
  std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own 8 bytes of id and size, so it is 44 + data - 8.
  Put32(bytes, 36 + data);
  for (char c : std::string("WAVEfmt ")) bytes.push_back(static_cast<uint8_t>(c));
  Put32(bytes, 16);
  bytes.insert(bytes.end(), {1, 0, static_cast<uint8_t>(channels), 0});
  Put32(bytes, 44100);
  Put32(bytes, 44100u * channels * 2);
  // channels * 2 goes into a single byte, so the image is right for up to 127 channels.
  bytes.insert(bytes.end(), {static_cast<uint8_t>(channels * 2), 0, 16, 0});
  for (char c : std::string("data")) bytes.push_back(static_cast<uint8_t>(c));
  Put32(bytes, data);
  // resize fills the bytes it adds with zeros, which are the silent frames.
  bytes.resize(bytes.size() + data);
  return bytes;
}

// Returns false so that a check can report and leave in one statement.
bool Fail(const char* what) {
  std::fprintf(stderr, "files consumer: %s\n", what);
  return false;
}

bool Check() {
  // The macro comes from the headers at compile time and Version() from the library at run time,
  // so an installation that mixes two versions stops here.
  if (std::strcmp(adpcm68::Version(), ADPCM68_VERSION_STRING) != 0)
    return Fail("the library's version is not the headers'");
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> mono = Wav(1, 1000);
  adpcm68::files::Result done = adpcm68::files::EncodeStream(mono.data(), mono.size(), stream);
  if (!done.ok() || stream.size() != 500 || done.bytesWritten != 500)
    return Fail("a mono file was not encoded");
  const std::vector<uint8_t> stereo = Wav(2, 1000);
  const adpcm68::files::Result refused =
      adpcm68::files::EncodeStream(stereo.data(), stereo.size(), stream);
  // find has to give 0: the reason must begin with this text, though more may follow. The vector
  // still holds the 500 bytes of the mono file, so a refusal must leave the caller's output alone.
  if (refused.status != adpcm68::files::Status::Refused ||
      refused.reason.find("2 channels; only mono is supported") != 0 || stream.size() != 500)
    return Fail("a stereo file was not refused with the reason");
  const adpcm68::files::Result missing = adpcm68::files::DecodeFile("missing.adpcm68", "out.wav");
  if (missing.status != adpcm68::files::Status::SystemError || missing.error != ENOENT ||
      missing.path != "missing.adpcm68")
    return Fail("a missing file did not give ENOENT and its path");
  return true;
}

}  // namespace

int main() {
  if (!Check()) return 1;
  std::puts("files consumer: ok");
  return 0;
}
