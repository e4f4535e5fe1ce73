// SPDX-License-Identifier: MIT
// A host application in miniature: loads the shared library and converts
// one file through its exports.
//   adpcm68-export-host LIBRARY encode|decode IN OUT
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "files/files.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: adpcm68-export-host LIBRARY encode|decode IN OUT (UTF-8 paths)\n");
    return 1;
  }
  void* library = dlopen(argv[1], RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  using Convert = int (*)(const char16_t*, const char16_t*);
  const char* name = std::strcmp(argv[2], "encode") == 0 ? "WAV2ADPCM68" : "ADPCM682WAV";
  auto convert = reinterpret_cast<Convert>(dlsym(library, name));
  if (!convert) return 2;
  std::u16string in, out;
  if (!adpcm68::unicode::UTF8ToUTF16(argv[3], in) || !adpcm68::unicode::UTF8ToUTF16(argv[4], out)) {
    std::fprintf(stderr, "adpcm68-export-host: a path is not valid UTF-8\n");
    return 1;
  }
  return convert(in.c_str(), out.c_str()) == 999 ? 0 : 2;
}
