// SPDX-License-Identifier: MIT
// adpcm68::files: the library's file conversions for C++ programs, saying
// what happened where the exports return 999 whatever it was. Link
// adpcm68::files (CMake) or `pkg-config --libs adpcm68-files`: static
// libraries, not the shared library, whose exports stay the four C
// functions.
//
// Every call here is safe from several threads at once: a conversion keeps
// nothing between calls, and each output is written under a temporary name
// and renamed into place only once it is whole, so a failure leaves the old
// target (or none). Two calls onto one target at once leave one whole
// output, either call's.
#ifndef ADPCM68_FILES_HPP
#define ADPCM68_FILES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adpcm68/version.h"

namespace adpcm68 {

// The version of the library linked in (ADPCM68_VERSION_STRING of its
// build), to compare with the headers' ADPCM68_VERSION_STRING.
const char* Version();

namespace files {

struct Options {
  int quality = 0;         // encoding: 0 (WAV2ADPCM68's bytes) to 4, as encode --quality
  unsigned threads = 0;    // coding threads; 0: one per core
  bool overwrite = false;  // replace an existing target
  uint32_t rate = 44100;   // decoding: the rate the WAV header states, 1 to 1000000
  // Encoding: take any audio file the readers take (any PCM WAV layout, and
  // FLAC, Ogg, MP3, AIFF and the rest where the library was built with
  // libsndfile), mixed to mono, resampled to 44100 Hz and dithered to 16
  // bits, as encode --convert does.
  bool convert = false;
};

enum class Status {
  Done,
  Refused,      // the input, an option, or an existing target without overwrite
  SystemError,  // a file operation failed: `error` and `path` say which
};

struct Result {
  Status status = Status::Done;
  // What the adpcm68 tool prints after "adpcm68: FILE: ", e.g. "2 channels;
  // only mono is supported" or "cannot create: Permission denied"; empty
  // when done.
  std::string reason;
  int error = 0;              // errno, for a system error
  std::string path;           // the file concerned; empty for memory
  uint64_t bytesWritten = 0;  // the output's size once done
  // What the conversion did, as encode --convert says it ("48000 Hz stereo
  // 24-bit → 44100 Hz mono 16-bit"); empty where it changed nothing.
  std::string converted;
  bool ok() const { return status == Status::Done; }
};

// A 16-bit mono PCM WAV file (any rate), or another audio file that holds
// 16-bit mono at 44100 Hz (with `convert`, any audio file), to an ADPCM68
// stream file, the reader chosen by the content; and a stream file to a
// 16-bit mono WAV file. Paths are the file system's multibyte (UTF-8) names.
Result EncodeFile(const std::string& source, const std::string& target,
                  const Options& options = {});
Result DecodeFile(const std::string& source, const std::string& target,
                  const Options& options = {});

// The same from bytes in memory into `output`, which takes the result only
// once it is whole (a failure leaves it as it was).
Result EncodeMemory(const uint8_t* audio, size_t size, std::vector<uint8_t>& output,
                    const Options& options = {});
Result DecodeMemory(const uint8_t* stream, size_t size, std::vector<uint8_t>& output,
                    const Options& options = {});

// EncodeMemory and DecodeMemory by the names they had first.
inline Result EncodeStream(const uint8_t* wav, size_t size, std::vector<uint8_t>& output,
                           const Options& options = {}) {
  return EncodeMemory(wav, size, output, options);
}
inline Result DecodeStream(const uint8_t* stream, size_t size, std::vector<uint8_t>& output,
                           const Options& options = {}) {
  return DecodeMemory(stream, size, output, options);
}

}  // namespace files
}  // namespace adpcm68

#endif  // ADPCM68_FILES_HPP
