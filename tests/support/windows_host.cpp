// SPDX-License-Identifier: MIT
// A Windows host application in miniature: loads the DLL, finds each export
// by name and by ordinal, calls each many times through WINAPI function
// pointers and checks that the stack pointer is left where it was, and
// (given files) converts them both ways or records.
//   adpcm68_windows_host DLL [IN.wav OUT.adpcm68 OUT.wav]
//   adpcm68_windows_host DLL record OUT.wav MILLISECONDS
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "adpcm68.h"

namespace {

// The exports as a host written against the platform API declares them.
using Convert = INT(WINAPI*)(LPCWSTR, LPCWSTR);
using Start = INT(WINAPI*)(LPCWSTR);
using Stop = INT(WINAPI*)();

// The public header gives C and C++ hosts the same convention.
static_assert(std::is_same_v<decltype(&WAV2ADPCM68), Convert>);
static_assert(std::is_same_v<decltype(&ADPCM682WAV), Convert>);
static_assert(std::is_same_v<decltype(&ADPCMSoundRecorderStart), Start>);
static_assert(std::is_same_v<decltype(&ADPCMSoundRecorderStop), Stop>);

// By ordinal: ExportNames[0] is export 1.
constexpr const char* ExportNames[4] = {"WAV2ADPCM68", "ADPCM682WAV", "ADPCMSoundRecorderStart",
                                        "ADPCMSoundRecorderStop"};

struct Exports {
  Convert encode;
  Convert decode;
  Start start;
  Stop stop;
};

template <typename Function>
Function As(FARPROC function) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(function));
}

Exports FromTable(FARPROC (&functions)[4]) {
  return {As<Convert>(functions[0]), As<Convert>(functions[1]), As<Start>(functions[2]),
          As<Stop>(functions[3])};
}

// Where the stack pointer stands at the call: the address of a local in a
// frame of its own, made afresh at every call.
__attribute__((noinline)) std::uintptr_t StackPosition() {
  volatile char here = 0;
  return reinterpret_cast<std::uintptr_t>(&here);
}

constexpr int CallsEach = 256;

// Calls each export CallsEach times and reports whether the stack pointer
// came back to where it was. A function that removes its arguments when the
// caller removes them too (or when neither does) moves it by their size at
// every call. The room allocated at run time lies between this frame's own
// values and the stack pointer, so that a drift upward lands there and is
// reported; the frame pointer it forces lets this function return whatever
// the drift.
__attribute__((noinline)) bool StackBalanced(const Exports& exports) {
  volatile std::size_t roomBytes = 64 * 1024;
  volatile char* room = static_cast<volatile char*>(__builtin_alloca(roomBytes));
  room[0] = 0;
  const wchar_t* const missing = L"no such folder\\in.wav";
  const wchar_t* const target = L"no such folder\\out";
  bool balanced = true;
  for (int which = 0; which < 4; ++which) {
    const std::uintptr_t before = StackPosition();
    int wrong = 0;
    for (int call = 0; call < CallsEach; ++call) {
      switch (which) {
        case 0:
          wrong += exports.encode(missing, target) != ADPCM68_OK;
          break;
        case 1:
          wrong += exports.decode(missing, target) != ADPCM68_OK;
          break;
        case 2:
          wrong += exports.start(target) != 1;  // the file cannot be created
          break;
        default:
          wrong += exports.stop() != 0;
          break;
      }
    }
    const std::uintptr_t after = StackPosition();
    if (after != before || wrong != 0) {
      std::fprintf(stderr,
                   "%s: the stack pointer moved by %ld bytes in %d calls, %d results wrong\n",
                   ExportNames[which], static_cast<long>(after - before), CallsEach, wrong);
      balanced = false;
    }
  }
  return balanced;
}

}  // namespace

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
  // By ordinal each name must give the same function, so one set of
  // pointers serves every call below.
  FARPROC byName[4];
  for (int ordinal = 1; ordinal <= 4; ++ordinal) {
    byName[ordinal - 1] = GetProcAddress(library, ExportNames[ordinal - 1]);
    if (!byName[ordinal - 1] ||
        byName[ordinal - 1] != GetProcAddress(library, MAKEINTRESOURCEA(ordinal))) {
      std::fprintf(stderr, "%s is not export %d\n", ExportNames[ordinal - 1], ordinal);
      return 3;
    }
  }
  if (GetProcAddress(library, MAKEINTRESOURCEA(5))) {
    std::fprintf(stderr, "an export beyond the four\n");
    return 3;
  }
  const Exports exports = FromTable(byName);
  if (exports.stop() != 0) return 4;
  if (recording) {
    const int started = exports.start(argv[3]);
    Sleep(static_cast<DWORD>(_wtoi(argv[4])));
    const int blocks = exports.stop();
    std::printf("start %d, %d blocks\n", started, blocks);
    return started == 999 ? 0 : 6;
  }
  if (argc == 5) {
    if (exports.encode(argv[2], argv[3]) != 999) return 5;
    if (exports.decode(argv[3], argv[4]) != 999) return 5;
    std::puts("exports 1-4 found by name and by ordinal");
    return 0;
  }
  if (!StackBalanced(exports)) return 7;
  std::printf(
      "exports 1-4 found by name and by ordinal, the stack balanced after %d calls of each\n",
      CallsEach);
  return 0;
}
