# SPDX-License-Identifier: MIT
# What both Windows toolchains share, given ADPCM68_MINGW_TRIPLE (the
# compiler's target) and ADPCM68_WINE_NAMES (the wine loaders to run its
# programs with). Debian's posix-thread compilers, for std::thread;
# everything linked statically so the DLL and the test programs need no
# compiler runtime DLLs beside them; each function in its own section so
# that the linker leaves out what nothing calls; the DLL stripped, as a host
# ships it. (Not -fdata-sections: the recorder's zeroed buffers would then
# take room in the file.)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ADPCM68_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ADPCM68_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ADPCM68_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ADPCM68_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-ffunction-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -s -Wl,--gc-sections")
find_program(ADPCM68_WINE NAMES ${ADPCM68_WINE_NAMES} PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ADPCM68_WINE})
