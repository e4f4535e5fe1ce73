# SPDX-License-Identifier: MIT
# 64-bit ARM Linux, run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ADPCM68_TRIPLE aarch64-linux-gnu)
set(ADPCM68_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
