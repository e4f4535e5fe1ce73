/*
 * Reads a whole file into a FileBuffer and writes a byte range out to a path, returning a
 * ConvertStatus and, for system failures, an error number. The buffer owns its block and gives it
 * back with the size it was requested at. Reading measures the length first, so the size limit is
 * checked before memory is taken.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "file_memory.h"
#include "wavfile.h"

namespace adpcm68 {

FileBuffer::~FileBuffer() { Release(); }

void FileBuffer::Release() {
  if (data_) ReleaseFileMemory(data_, size_);
  // Clearing both fields lets the destructor run after an explicit Release without freeing the
  // block twice.
  data_ = nullptr;
  size_ = 0;
}

bool FileBuffer::Allocate(size_t size) {
  Release();
  if (size == 0) return true;
  data_ = static_cast<uint8_t*>(AllocateFileMemory(size));
  if (!data_) return false;
  // Set last, so a failed allocation leaves an empty buffer of size 0.
  size_ = size;
  return true;
}

namespace {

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

// A failed write must not leave a partial file behind; but only files are
// removed, never a device or other special target the caller named.
void RemoveRegularFile(const char* path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
}

}  // namespace

ConvertStatus ReadWholeFile(const char* path, FileBuffer& buffer, int& systemError,
                            uint64_t maxSize) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    systemError = errno;
    return ConvertStatus::SourceUnreadable;
  }
  FileCloser closer(file);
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
  if (length > 0 && std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
    // A short read without a stream error means the file ended before its measured length; errno
    // describes no failure then, so EIO is reported.
    systemError = std::ferror(file) ? errno : EIO;
    return ConvertStatus::SourceUnreadable;
  }
  return ConvertStatus::Done;
}

ConvertStatus WriteWholeFile(const char* path, const uint8_t* data, size_t size, bool exclusive,
                             int& systemError) {
  std::FILE* file = std::fopen(path, exclusive ? "wbx" : "wb");
  if (!file) {
    systemError = errno;
    return exclusive && errno == EEXIST ? ConvertStatus::TargetExists
                                        : ConvertStatus::TargetUncreatable;
  }
  bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  // Buffered bytes may first reach the system here, so a full disk can show up although fwrite
  // succeeded.
  if (written && std::fflush(file) != 0) written = false;
  if (!written) systemError = errno ? errno : EIO;
  // Closing happens even after a failed write, but the earlier error is the one kept.
  if (std::fclose(file) != 0 && written) {
    written = false;
    systemError = errno;
  }
  if (!written) {
    RemoveRegularFile(path);
    return ConvertStatus::TargetWriteFailed;
  }
  return ConvertStatus::Done;
}

}  // namespace adpcm68
