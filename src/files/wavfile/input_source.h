// SPDX-License-Identifier: MIT
// The middle layer's own: an input opened for reading front to back.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../paths/paths.h"
#include "file_replacement.h"
#include "wavfile.h"

namespace adpcm68 {

// An input opened for reading front to back, with its size when it has one:
// a file, standard input, or bytes in memory, which are copied out as a
// file's would be read.
class InputSource {
 public:
  ~InputSource() { Close(); }

  // Closes a file read to its end: an output that replaces its own input
  // takes the name only once the input is closed, which Windows requires.
  void Close() {
    if (file_ && owned_) std::fclose(file_);
    file_ = nullptr;
  }

  ConvertStatus Open(const ConvertSource& source, int& systemError) {
    if (source.kind == ConvertSource::Kind::Memory) {
      inMemory_ = true;
      memory_ = source.data;
      size_ = source.size;
      return ConvertStatus::Done;
    }
    const bool standard = source.kind == ConvertSource::Kind::StandardInput;
    file_ =
        standard ? (source.openFile ? source.openFile : stdin) : OpenFilePath(source.path, "rb");
    owned_ = !standard && file_;
    if (!file_) {
      systemError = errno;
      return ConvertStatus::SourceUnreadable;
    }
    const FileKind kind = KindOfOpenFile(file_);
    if (!IsReadableSourceKind(kind, systemError)) return ConvertStatus::SourceNotAFile;
    // A recording in progress is not yet what it will be.
    if (kind == FileKind::Regular && source.kind == ConvertSource::Kind::File &&
        IsBeingRecorded(source.path)) {
      systemError = EBUSY;
      return ConvertStatus::SourceBeingRecorded;
    }
    // Bytes the caller read from standard input already come first, and
    // the input is read on from where it stands, as a pipe is.
    if (source.kind == ConvertSource::Kind::StandardInput && source.data) {
      early_ = source.data;
      earlyLeft_ = source.size;
    }
    if (kind == FileKind::Regular && !early_ && std::fseek(file_, 0, SEEK_END) == 0) {
      const long end = std::ftell(file_);
      if (end >= 0 && std::fseek(file_, 0, SEEK_SET) == 0) size_ = static_cast<uint64_t>(end);
    }
    // A file whose length cannot be told is read like a pipe.
    if (size_ == UnknownInputSize) std::clearerr(file_);
    return ConvertStatus::Done;
  }

  uint64_t size() const { return size_; }
  // The bytes of a source in memory; null for a file.
  const uint8_t* memory() const { return memory_; }

  // Fills `out` unless the input ends first; false on a read error.
  bool Read(uint8_t* out, size_t wanted, size_t& got, int& systemError) {
    got = 0;
    if (inMemory_) {
      got = static_cast<size_t>(std::min<uint64_t>(wanted, size_ - offset_));
      if (got) std::memcpy(out, memory_ + offset_, got);
      offset_ += got;
      return true;
    }
    if (!file_) return true;  // closed: nothing more is read
    size_t early = 0;
    if (earlyLeft_) {
      early = std::min(wanted, earlyLeft_);
      std::memcpy(out, early_, early);
      early_ += early;
      earlyLeft_ -= early;
      got = early;
      if (early == wanted) return true;
    }
    size_t more = 0;
    const bool read = ReadFromFile(file_, out + early, wanted - early, more, systemError);
    got = early + more;
    return read;
  }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = false;              // opened here, by its path
  const uint8_t* early_ = nullptr;  // standard input's bytes read before the conversion
  size_t earlyLeft_ = 0;
  bool inMemory_ = false;
  const uint8_t* memory_ = nullptr;
  uint64_t offset_ = 0;  // of memory read so far
  uint64_t size_ = UnknownInputSize;
};

}  // namespace adpcm68
