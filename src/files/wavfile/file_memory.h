// SPDX-License-Identifier: MIT
// Memory for whole-file images, one implementation per platform. Large
// buffers are placed so the kernel can back them with huge pages: most of
// the cost of touching fresh memory is taking its page faults.
#pragma once

#include <cstddef>

namespace adpcm68 {

void* AllocateFileMemory(size_t size);
void ReleaseFileMemory(void* memory, size_t size);

}  // namespace adpcm68
