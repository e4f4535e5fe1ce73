# SPDX-License-Identifier: MIT
# 32-bit ARM Linux (hard float), run under qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ADPCM68_TRIPLE arm-linux-gnueabihf)
set(ADPCM68_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
