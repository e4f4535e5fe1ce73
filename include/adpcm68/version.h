// SPDX-License-Identifier: MIT
/*
 * The library's version, for C and C++: the build, the Python package and
 * the pkg-config and CMake package files take it from here.
 */
#ifndef ADPCM68_VERSION_H
#define ADPCM68_VERSION_H

#define ADPCM68_VERSION_MAJOR 1
#define ADPCM68_VERSION_MINOR 0
#define ADPCM68_VERSION_PATCH 0
#define ADPCM68_VERSION_STRING "1.0.0"

#endif /* ADPCM68_VERSION_H */
