# SPDX-License-Identifier: MIT
# Windows x86-64 with Debian's mingw-w64; programs run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ADPCM68_MINGW_TRIPLE x86_64-w64-mingw32)
set(ADPCM68_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
