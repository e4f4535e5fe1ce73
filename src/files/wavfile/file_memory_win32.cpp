// SPDX-License-Identifier: MIT
// Windows grants large pages only with a privilege few processes hold, so
// file images come from the ordinary heap.
#include <cstdlib>

#include "file_memory.h"

namespace adpcm68 {

void* AllocateFileMemory(size_t size) { return std::malloc(size); }
void ReleaseFileMemory(void* memory, size_t) { std::free(memory); }

}  // namespace adpcm68
