# Windows on 32-bit x86 with Debian's mingw-w64 (posix threads, for
# std::thread); programs run under wine's 32-bit loader (Debian's
# wine32:i386), in a 64-bit prefix as 32-bit hosts run on 64-bit Windows.
# Built as the x86-64 DLL is: everything linked statically, each function in
# its own section so that the linker leaves out what nothing calls, and the
# DLL stripped. Its preset builds for size (MinSizeRel, -Os): 32-bit x86
# unwinds through DWARF tables, and the PE linker keeps every function of
# each object it takes, since the tables point at them all; at -O3 the DLL
# would pass 256 KiB. The exports are stdcall here, so the
# module-definition file names them with their argument bytes and the
# linker strips those from the exported names (src/CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_C_FLAGS_INIT "-ffunction-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -s -Wl,--gc-sections")
find_program(ADPCM68_WINE NAMES wine PATHS /usr/lib/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ADPCM68_WINE})
