// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "file_memory.h"
#include "file_replacement.h"
#include "output_placement.h"
#include "paths/paths.h"
#include "wavfile.h"

namespace adpcm68 {

FileBuffer::~FileBuffer() { Release(); }

void FileBuffer::Swap(FileBuffer& other) {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
}

void FileBuffer::Release() {
  if (data_) ReleaseFileMemory(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

// The old block goes first, so a failure leaves the buffer empty rather than unchanged. Size 0
// succeeds with a null pointer.
bool FileBuffer::Allocate(size_t size) {
  Release();
  if (size == 0) return true;
  data_ = static_cast<uint8_t*>(AllocateFileMemory(size));
  if (!data_) return false;
  size_ = size;
  return true;
}

// The new block is filled before the old one is released, so a failed allocation leaves contents
// and size as they were. Bytes gained by growing are uninitialized.
bool FileBuffer::Resize(size_t size) {
  if (size == size_) return true;
  uint8_t* data = size ? static_cast<uint8_t*>(AllocateFileMemory(size)) : nullptr;
  if (size && !data) return false;
  if (data_ && data) std::memcpy(data, data_, std::min(size, size_));
  Release();
  data_ = data;
  size_ = size;
  return true;
}

namespace {

// How much of a temporary file is written before the device is asked to
// take it.
constexpr size_t WriteBackPiece = size_t{8} << 20;

class FileCloser {
 public:
  explicit FileCloser(std::FILE* file) : file_(file) {}
  ~FileCloser() {
    if (file_) std::fclose(file_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  std::FILE* file_;
};

ConvertStatus ReadSizedFile(std::FILE* file, FileBuffer& buffer, int& systemError,
                            uint64_t maxSize) {
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    systemError = errno;
    return ConvertStatus::SourceUnreadable;
  }
  if (static_cast<uint64_t>(length) > maxSize) return ConvertStatus::TooLarge;
  if (!buffer.Allocate(static_cast<size_t>(length))) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  size_t got = 0;
  if (!ReadFromFile(file, buffer.data(), buffer.size(), got, systemError))
    return ConvertStatus::SourceUnreadable;
  if (got != buffer.size()) {
    systemError = EIO;  // the file grew shorter while it was read
    return ConvertStatus::SourceUnreadable;
  }
  return ConvertStatus::Done;
}

// The temporary files of outputs not yet committed, so that a process
// ending on a signal can remove them. Creating a temporary file and renaming
// it happen under the lock, so none escapes AbandonOutputFiles.
struct TemporaryFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
  bool abandoned = false;
};

TemporaryFiles& Temporaries() {
  static TemporaryFiles files;
  return files;
}

void Forget(std::vector<std::string>& paths, const std::string& path) {
  const auto found = std::find(paths.begin(), paths.end(), path);
  if (found != paths.end()) paths.erase(found);
}

// Reads an open stream (a pipe, stdin) to its end.
ConvertStatus ReadWholePipe(std::FILE* stream, FileBuffer& buffer, int& systemError,
                            uint64_t maxSize) {
  constexpr size_t FirstCapacity = size_t{1} << 20;
  size_t used = 0;
  if (!buffer.Allocate(FirstCapacity)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  for (;;) {
    if (used == buffer.size()) {
      const size_t grown = buffer.size() * 2;
      if (grown < buffer.size() || !buffer.Resize(grown)) {
        systemError = ENOMEM;
        return ConvertStatus::OutOfMemory;
      }
    }
    const size_t wanted = buffer.size() - used;
    size_t got = 0;
    if (!ReadFromFile(stream, buffer.data() + used, wanted, got, systemError))
      return ConvertStatus::SourceUnreadable;
    used += got;
    if (used > maxSize) return ConvertStatus::TooLarge;
    if (got < wanted) break;
  }
  if (!buffer.Resize(used)) {
    systemError = ENOMEM;
    return ConvertStatus::OutOfMemory;
  }
  return ConvertStatus::Done;
}

}  // namespace

// An unnamed temporary, with an empty path, is gone once closed, so only a named one needs the
// lock and the list. Commit may already have closed the file, which is then null.
void DropTemporary(std::FILE* file, const std::string& temporaryPath) {
  if (file) {
    FileSizeSignalHeld held;
    std::fclose(file);
  }
  if (temporaryPath.empty()) return;
  TemporaryFiles& temporaries = Temporaries();
  std::lock_guard<std::mutex> lock(temporaries.mutex);
  // Once abandoned, every temporary file is gone already.
  if (!temporaries.abandoned) {
    RemoveTemporary(temporaryPath);
    Forget(temporaries.paths, temporaryPath);
  }
}

// Closes the file on each way out, so the caller must drop its pointer. The lock spans the rename
// and the list update, otherwise AbandonOutputFiles could run between the two.
bool PlaceTemporary(std::FILE* file, const std::string& temporaryPath, const std::string& target,
                    bool exclusive, int& systemError) {
  TemporaryFiles& temporaries = Temporaries();
  std::lock_guard<std::mutex> lock(temporaries.mutex);
  if (temporaries.abandoned) {
    std::fclose(file);
    systemError = ECANCELED;
    return false;
  }
  const bool moved = MoveIntoPlace(file, temporaryPath, target, exclusive, systemError);
  if (!moved) RemoveTemporary(temporaryPath);
  Forget(temporaries.paths, temporaryPath);
  return moved;
}

ConvertStatus PlacementFailure(bool exclusive, int systemError) {
  return exclusive && systemError == EEXIST ? ConvertStatus::TargetExists
                                            : ConvertStatus::TargetUncreatable;
}

bool OutputBatch::Take(std::FILE* file, const std::string& temporaryPath, const std::string& target,
                       bool exclusive, const std::string& name) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Those being committed keep their files open until they are named.
  if (state_->held.size() + state_->committingCount >= state_->capacity) return false;
  // Without the memory to hold it, the output is committed on its own.
  try {
    state_->held.push_back({file, temporaryPath, target, exclusive, name});
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (state_->held.size() == 1) state_->firstHeldAt = std::chrono::steady_clock::now();
  return true;
}

bool ReadFromFile(std::FILE* file, uint8_t* out, size_t wanted, size_t& got, int& systemError) {
  got = 0;
  while (got < wanted) {
    const size_t more = std::fread(out + got, 1, wanted - got, file);
    got += more;
    // A signal that ended nothing (one ignored, or handled) may still cut a
    // read short: that is no read error.
    if (std::ferror(file) && errno == EINTR) {
      std::clearerr(file);
      continue;
    }
    if (more == 0) break;
  }
  if (!std::ferror(file)) return true;
  systemError = errno ? errno : EIO;
  return false;
}

ConvertStatus ReadWholeFile(const char* path, FileBuffer& buffer, int& systemError,
                            uint64_t maxSize) {
  std::FILE* file = OpenFilePath(path, "rb");
  if (!file) {
    systemError = errno;
    return ConvertStatus::SourceUnreadable;
  }
  FileCloser closer(file);
  const FileKind kind = KindOfOpenFile(file);
  if (!IsReadableSourceKind(kind, systemError)) return ConvertStatus::SourceNotAFile;
  return kind == FileKind::Regular ? ReadSizedFile(file, buffer, systemError, maxSize)
                                   : ReadWholePipe(file, buffer, systemError, maxSize);
}

OutputFile::OutputFile() : target_(new OutputTarget) {}

OutputFile::~OutputFile() { Abandon(); }

// Returns the object to its unopened state, so a second call does nothing. An uncommitted
// temporary is removed and its target stays as it was.
void OutputFile::Abandon() {
  if (temporary_) {
    DropTemporary(file_, temporaryPath_);
  } else if (file_) {
    FileSizeSignalHeld held;
    std::fclose(file_);
  }
  file_ = nullptr;
  temporary_ = false;
  temporaryPath_.clear();
}

ConvertStatus OutputFile::Open(const char* path, bool exclusive, int& systemError) {
  Abandon();
  name_ = path;
  failed_ = false;
  written_ = 0;
  writeBackFrom_ = 0;
  exclusive_ = exclusive;
  OutputTarget& target = *target_;
  if (!ResolveOutputTarget(path, target, systemError))
    return target.linkRefused ? ConvertStatus::TargetLinkRefused : ConvertStatus::TargetUncreatable;
  if (exclusive && target.named) {
    systemError = EEXIST;
    return ConvertStatus::TargetExists;
  }
  // Replacing a recording in progress would leave the recorder writing a
  // file no name leads to.
  if (target.exists && target.regular && IsBeingRecorded(target.path.c_str())) {
    systemError = EBUSY;
    return ConvertStatus::TargetBeingRecorded;
  }
  if (!target.regular) {
    file_ = OpenFilePath(target.path.c_str(), "wb");
    if (!file_) systemError = errno;
    return file_ ? ConvertStatus::Done : ConvertStatus::TargetUncreatable;
  }
  TemporaryFiles& temporaries = Temporaries();
  std::lock_guard<std::mutex> lock(temporaries.mutex);
  if (temporaries.abandoned) {
    systemError = ECANCELED;
    return ConvertStatus::TargetUncreatable;
  }
  std::string temporaryPath;
  file_ = CreateTemporaryBeside(target, temporaryPath, systemError);
  if (!file_) return ConvertStatus::TargetUncreatable;
  temporary_ = true;
  temporaryPath_ = temporaryPath;
  // An unnamed temporary leaves nothing to remove.
  if (!temporaryPath.empty()) temporaries.paths.push_back(temporaryPath);
  return ConvertStatus::Done;
}

bool OutputFile::Write(const uint8_t* data, size_t size, int& systemError) {
  if (!file_ || failed_) return false;
  FileSizeSignalHeld held;
  // A temporary file goes to the device a piece at a time as it is written,
  // so the flush before the rename has little left to wait for.
  const bool writesBack = temporary_;
  // A first call with 20 MiB goes out as 8, 8 and 4: write-back starts at 8 and 16 MiB, and the
  // last 4 wait for the flush. Small calls add up in written_ until 8 MiB have gathered.
  while (size > 0) {
    const size_t piece = writesBack ? std::min(size, WriteBackPiece) : size;
    if (std::fwrite(data, 1, piece, file_) != piece) {
      systemError = errno ? errno : EIO;
      failed_ = true;
      break;
    }
    data += piece;
    size -= piece;
    written_ += piece;
    if (writesBack && written_ - writeBackFrom_ >= WriteBackPiece) {
      if (!StartWriteBack(file_, writeBackFrom_, written_ - writeBackFrom_, systemError)) {
        failed_ = true;
        break;
      }
      writeBackFrom_ = written_;
    }
  }
  return !failed_;
}

// Patches bytes already written and returns to the end so that Write goes on from there. An offset
// past the end gives false but leaves the output usable; a failed write or seek back does not.
bool OutputFile::Rewrite(uint64_t offset, const uint8_t* data, size_t size, int& systemError) {
  if (!file_ || failed_) return false;
  FileSizeSignalHeld held;
  const long end = std::ftell(file_);
  if (end < 0 || offset > static_cast<uint64_t>(end) ||
      std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
    std::clearerr(file_);
    return false;
  }
  if (std::fwrite(data, 1, size, file_) != size || std::fseek(file_, end, SEEK_SET) != 0) {
    systemError = errno ? errno : EIO;
    failed_ = true;
  }
  return !failed_;
}

// Whatever the outcome, the object holds no file afterwards, so a second call fails with EBADF.
ConvertStatus OutputFile::Commit(int& systemError, OutputBatch* batch) {
  if (!file_) {
    systemError = EBADF;
    return ConvertStatus::TargetWriteFailed;
  }
  FileSizeSignalHeld held;
  bool written = !failed_;
  if (written && !temporary_) {
    written = std::fflush(file_) == 0;
    if (!written) systemError = errno;
  } else if (written && batch) {
    // For a batch the bytes are only handed to the system, so Done then means accepted, not yet in
    // place. If the batch refuses, the flush below follows.
    written = std::fflush(file_) == 0;
    if (!written) systemError = errno;
    written = written && TakeTargetAttributes(file_, *target_, systemError);
    if (written && batch->Take(file_, temporaryPath_, target_->path, exclusive_, name_)) {
      file_ = nullptr;
      temporary_ = false;
      temporaryPath_.clear();
      return ConvertStatus::Done;
    }
    written = written && FlushToDisk(file_, systemError);
  } else if (written) {
    written = FlushToDisk(file_, systemError) && TakeTargetAttributes(file_, *target_, systemError);
  }
  // A good temporary stays open, because PlaceTemporary closes it and an unnamed one needs its
  // descriptor to get a name. Closing can report a late write error, which counts unless an
  // earlier one is known.
  if (!temporary_ || !written) {
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0 && written) {
      written = false;
      systemError = errno;
    }
  }
  if (!written) {
    Abandon();
    return ConvertStatus::TargetWriteFailed;
  }
  if (!temporary_) return ConvertStatus::Done;

  // Cleared before the call, since PlaceTemporary takes over the file and Abandon must not close
  // it again.
  std::FILE* file = file_;
  file_ = nullptr;
  temporary_ = false;
  const bool moved = PlaceTemporary(file, temporaryPath_, target_->path, exclusive_, systemError);
  temporaryPath_.clear();
  if (!moved) return PlacementFailure(exclusive_, systemError);
  SyncFolderOf(target_->path);
  return ConvertStatus::Done;
}

// The flag stays set, so a later Open of a regular target, or a placement still to come, fails
// with ECANCELED.
void AbandonOutputFiles() {
  TemporaryFiles& temporaries = Temporaries();
  std::lock_guard<std::mutex> lock(temporaries.mutex);
  temporaries.abandoned = true;
  for (const std::string& path : temporaries.paths) RemoveTemporary(path);
  temporaries.paths.clear();
}

ConvertStatus WriteWholeFile(const char* path, const uint8_t* data, size_t size, bool exclusive,
                             int& systemError) {
  OutputFile output;
  const ConvertStatus opened = output.Open(path, exclusive, systemError);
  if (opened != ConvertStatus::Done) return opened;
  // A failed write is remembered, so Commit returns TargetWriteFailed for it, with systemError as
  // Write set it.
  output.Write(data, size, systemError);
  return output.Commit(systemError);
}

}  // namespace adpcm68
