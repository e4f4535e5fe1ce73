// SPDX-License-Identifier: MIT
// What the tool asks of the platform about the names it is given, one
// implementation per platform.
#pragma once

#include <cstdio>
#include <string>

namespace adpcm68::tool {

// A target that names an open descriptor (/dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N) open for writing: its number, or -1. Such a
// target is written through the descriptor, appending where it appends,
// never replaced. Windows has no such names: -1, and the name is a file's.
int DescriptorNamed(const std::string& name);

// A stream of its own that writes through `descriptor` (sharing its
// position and its appending), for the caller to close; null with errno.
std::FILE* StreamThrough(int descriptor);

// What a name will be on disk, so that two names of one file compare
// equal: its folder's identity and its own name, once symbolic links are
// followed (dangling ones to the name they point at); on Windows, whose
// names are compared without case, the name in capitals. Where the folder
// is not there, the name made absolute.
std::string WhereOnDisk(const std::string& path);

}  // namespace adpcm68::tool
