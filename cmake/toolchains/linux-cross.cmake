# SPDX-License-Identifier: MIT
# What every Linux cross toolchain here shares: Debian's cross compiler for
# ADPCM68_TRIPLE, its sysroot, and qemu-user (ADPCM68_QEMU) to run programs.
# The target's libraries beyond the C and C++ runtimes come from Debian's
# multiarch packages (libasound2-dev:armhf, libasound2-dev:arm64), which put
# them in /usr/lib/${ADPCM68_TRIPLE} and their headers in /usr/include: the
# root is searched after the sysroot, and CMake looks there in
# lib/${ADPCM68_TRIPLE}, never in the build machine's lib/x86_64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ADPCM68_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ADPCM68_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ADPCM68_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${ADPCM68_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Those packages bring the target's multiarch C library too, which the build
# machine's loader cache lists; the cross loader must take the C library of
# its own build, so the sysroot's folder comes first.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ADPCM68_QEMU} -L /usr/${ADPCM68_TRIPLE}
  -E LD_LIBRARY_PATH=/usr/${ADPCM68_TRIPLE}/lib)
