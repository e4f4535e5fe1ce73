// A host application in miniature: loads the shared library and converts
// one file through its exports.
//   adpcm68-export-host LIBRARY encode|decode IN OUT
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::u16string Widen(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: adpcm68-export-host LIBRARY encode|decode IN OUT (ASCII paths)\n");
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
  return convert(Widen(argv[3]).c_str(), Widen(argv[4]).c_str()) == 999 ? 0 : 2;
}
