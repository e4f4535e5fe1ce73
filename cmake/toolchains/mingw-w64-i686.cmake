# SPDX-License-Identifier: MIT
# Windows on 32-bit x86 with Debian's mingw-w64; programs run under wine's
# 32-bit loader (Debian's wine32:i386), in a 64-bit prefix as 32-bit hosts
# run on 64-bit Windows. Built as the x86-64 DLL is (mingw-w64-common.cmake).
# Its preset builds for size (MinSizeRel, -Os): 32-bit x86 unwinds through
# DWARF tables, and the PE linker keeps every function of each object it
# takes, since the tables point at them all; at -O3 the DLL would pass
# 256 KiB. The exports are stdcall here, so the module-definition file names
# them with their argument bytes and the linker strips those from the
# exported names (src/CMakeLists.txt).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ADPCM68_MINGW_TRIPLE i686-w64-mingw32)
set(ADPCM68_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
