// SPDX-License-Identifier: MIT
// A heap buffer for a whole file image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace adpcm68 {

// One heap buffer for a whole file image, released on every path.
class FileBuffer {
 public:
  FileBuffer() = default;
  ~FileBuffer();
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  // Drops any old contents; false if the memory cannot be had.
  bool Allocate(size_t size);
  // Keeps the first min(old, new) bytes; false (and unchanged) if the
  // memory cannot be had.
  bool Resize(size_t size);
  // Exchanges contents with `other`.
  void Swap(FileBuffer& other);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace adpcm68
