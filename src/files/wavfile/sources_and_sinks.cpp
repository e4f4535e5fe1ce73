// SPDX-License-Identifier: MIT
// The two ends of a conversion: the sources it reads and the sinks it writes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "file_replacement.h"
#include "wavfile.h"

namespace adpcm68 {

namespace {

// Standard output may be a file under the file size limit too.
bool WriteHeld(const uint8_t* data, size_t size, std::FILE* file) {
  FileSizeSignalHeld held;
  return std::fwrite(data, 1, size, file) == size;
}

bool FlushHeld(std::FILE* file) {
  FileSizeSignalHeld held;
  return std::fflush(file) == 0;
}

}  // namespace

ConvertSource ConvertSource::Named(const std::string& name) {
  return name == "-" ? StandardInput() : File(name.c_str());
}

ConvertSource LookAtStandardInput(uint8_t* start, size_t wanted, size_t& got) {
  got = 0;
  int ignored = 0;
  const FileKind kind = KindOfOpenFile(stdin);
  if (!IsReadableSourceKind(kind, ignored)) return ConvertSource::StandardInput();
  if (kind == FileKind::Regular && std::fseek(stdin, 0, SEEK_SET) == 0) {
    ReadFromFile(stdin, start, wanted, got, ignored);
    if (std::fseek(stdin, 0, SEEK_SET) == 0) return ConvertSource::StandardInput();
    // It cannot go back: what was read is handed on.
    return ConvertSource::StandardInputAfter(start, got);
  }
  // A pipe (or a file that cannot seek, read as one) gives its bytes once.
  std::clearerr(stdin);
  ReadFromFile(stdin, start, wanted, got, ignored);
  return ConvertSource::StandardInputAfter(start, got);
}

ConvertSink ConvertSink::Named(const std::string& name) {
  return name == "-" ? StandardOutput() : File(name.c_str());
}

ConvertStatus SinkWriter::Open(const ConvertSink& sink, bool exclusive, int& systemError) {
  kind_ = sink.kind;
  failed_ = false;
  written_ = 0;
  batch_ = sink.batch;
  switch (kind_) {
    case ConvertSink::Kind::File:
      return file_.Open(sink.path, exclusive, systemError);
    case ConvertSink::Kind::StandardOutput:
      // Where this output starts, for Rewrite: standard output may hold
      // bytes written before it, or not be seekable at all.
      openFile_ = sink.openFile ? sink.openFile : stdout;
      outputStart_ = -1;
      if (std::fflush(openFile_) == 0 && !WritesOnlyAtEnd(openFile_))
        outputStart_ = std::ftell(openFile_);
      return ConvertStatus::Done;
    case ConvertSink::Kind::Memory:
      memory_ = sink.memory;
      bytes_.clear();
      return ConvertStatus::Done;
  }
  return ConvertStatus::TargetUncreatable;
}

bool SinkWriter::Write(const uint8_t* data, size_t size, int& systemError) {
  if (failed_) return false;
  switch (kind_) {
    case ConvertSink::Kind::File:
      failed_ = !file_.Write(data, size, systemError);
      break;
    case ConvertSink::Kind::StandardOutput:
      if (size && !WriteHeld(data, size, openFile_)) {
        systemError_ = errno ? errno : EIO;
        systemError = systemError_;
        failed_ = true;
      }
      break;
    case ConvertSink::Kind::Memory:
      try {
        bytes_.insert(bytes_.end(), data, data + size);
      } catch (const std::bad_alloc&) {
        systemError_ = systemError = ENOMEM;
        failed_ = true;
      }
      break;
  }
  if (!failed_) written_ += size;
  return !failed_;
}

bool SinkWriter::Rewrite(uint64_t offset, const uint8_t* data, size_t size) {
  if (failed_) return false;
  switch (kind_) {
    case ConvertSink::Kind::File: {
      int ignored = 0;
      return file_.Rewrite(offset, data, size, ignored);
    }
    case ConvertSink::Kind::StandardOutput:
      break;
    case ConvertSink::Kind::Memory:
      if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
      if (size) std::memcpy(bytes_.data() + offset, data, size);
      return true;
  }
  FileSizeSignalHeld held;
  if (outputStart_ < 0 || std::fflush(openFile_) != 0) return false;
  // Only over this output's own bytes, and only while they are all that
  // came after its start.
  const long end = std::ftell(openFile_);
  const bool own = end >= outputStart_ && static_cast<uint64_t>(end - outputStart_) == written_ &&
                   offset <= written_ && size <= written_ - offset;
  if (!own || std::fseek(openFile_, outputStart_ + static_cast<long>(offset), SEEK_SET) != 0) {
    std::clearerr(openFile_);
    return false;
  }
  const bool written = std::fwrite(data, 1, size, openFile_) == size;
  return std::fseek(openFile_, end, SEEK_SET) == 0 && written;
}

ConvertStatus SinkWriter::Commit(int& systemError) {
  switch (kind_) {
    case ConvertSink::Kind::File:
      return file_.Commit(systemError, batch_);
    case ConvertSink::Kind::StandardOutput:
      if (!failed_ && !FlushHeld(openFile_)) {
        systemError_ = errno;
        failed_ = true;
      }
      break;
    case ConvertSink::Kind::Memory:
      if (!failed_) memory_->swap(bytes_);
      bytes_.clear();
      break;
  }
  if (!failed_) return ConvertStatus::Done;
  systemError = systemError_;
  return ConvertStatus::TargetWriteFailed;
}

}  // namespace adpcm68
