// A Windows host application in miniature: loads the DLL, finds each export
// by name and by ordinal, and (given files) converts them both ways.
//   adpcm68_windows_host DLL [IN.wav OUT.adpcm68 OUT.wav]
//   adpcm68_windows_host DLL record OUT.wav MILLISECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The wide entry point: the arguments arrive as the UTF-16 paths a host
// passes, with no conversion of our own.
int wmain(int argc, wchar_t** argv) {
  const bool recording = argc == 5 && std::wstring(argv[2]) == L"record";
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: adpcm68_windows_host DLL [IN.wav OUT.adpcm68 OUT.wav]\n");
    return 1;
  }
  HMODULE library = LoadLibraryW(argv[1]);
  if (!library) {
    std::fprintf(stderr, "cannot load %ls\n", argv[1]);
    return 2;
  }
  const char* const names[] = {"WAV2ADPCM68", "ADPCM682WAV", "ADPCMSoundRecorderStart",
                               "ADPCMSoundRecorderStop"};
  FARPROC functions[4];
  for (int ordinal = 1; ordinal <= 4; ++ordinal) {
    FARPROC byName = GetProcAddress(library, names[ordinal - 1]);
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
    if (!byName || byName != byOrdinal) {
      std::fprintf(stderr, "%s is not export %d\n", names[ordinal - 1], ordinal);
      return 3;
    }
    functions[ordinal - 1] = byName;
  }
  if (GetProcAddress(library, MAKEINTRESOURCEA(5))) {
    std::fprintf(stderr, "an export beyond the four\n");
    return 3;
  }
  using Convert = int(__cdecl*)(const wchar_t*, const wchar_t*);
  using Stop = int(__cdecl*)();
  if (reinterpret_cast<Stop>(reinterpret_cast<void*>(functions[3]))() != 0) return 4;
  if (recording) {
    using Start = int(__cdecl*)(const wchar_t*);
    auto start = reinterpret_cast<Start>(reinterpret_cast<void*>(functions[2]));
    auto stop = reinterpret_cast<Stop>(reinterpret_cast<void*>(functions[3]));
    const int started = start(argv[3]);
    Sleep(static_cast<DWORD>(_wtoi(argv[4])));
    const int blocks = stop();
    std::printf("start %d, %d blocks\n", started, blocks);
    return started == 999 ? 0 : 6;
  }
  if (argc == 5) {
    auto encode = reinterpret_cast<Convert>(reinterpret_cast<void*>(functions[0]));
    auto decode = reinterpret_cast<Convert>(reinterpret_cast<void*>(functions[1]));
    if (encode(argv[2], argv[3]) != 999) return 5;
    if (decode(argv[3], argv[4]) != 999) return 5;
  }
  std::puts("exports 1-4 found by name and by ordinal");
  return 0;
}
