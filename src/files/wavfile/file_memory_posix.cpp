// SPDX-License-Identifier: MIT
#include <sys/mman.h>

#include <cstdlib>

#include "file_memory.h"

namespace adpcm68 {

namespace {

constexpr size_t HugePage = size_t{2} << 20;
constexpr size_t HugeBufferMinimum = size_t{4} << 20;

}  // namespace

void* AllocateFileMemory(size_t size) {
  if (size < HugeBufferMinimum) return std::malloc(size);
  // Rounds up to whole 2 MiB units: 5 MiB becomes 6.
  const size_t rounded = (size + HugePage - 1) & ~(HugePage - 1);
  if (rounded < size) return nullptr;
  void* memory = nullptr;
  if (posix_memalign(&memory, HugePage, rounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

void ReleaseFileMemory(void* memory, size_t) { std::free(memory); }

}  // namespace adpcm68
