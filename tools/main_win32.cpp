// SPDX-License-Identifier: MIT
// Windows gives the arguments in UTF-16 (wmain); the tool holds them in
// UTF-8, which the library opens through the wide file functions.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "entry.h"
#include "files/files.h"

// cmd and PowerShell pass a pattern such as *.wav as it is, where a POSIX
// shell would expand it: the C runtime expands it as the tool starts (a
// pattern that matches nothing stays as written).
extern "C" {
int _dowildcard = -1;
}

namespace {

// Streams and WAV files pass through stdin and stdout as they are: no CR is
// added before a LF, and none taken away. Text for a console is written in
// UTF-16 apart from the C streams (console.h).
void PrepareStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The progress bar redraws its line with "\r\033[K"; a console that cannot
  // be told to read the escape shows it, and the bar still works.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode))
    SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  PrepareStandardStreams();
  std::vector<std::string> arguments(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    const std::u16string_view wide(reinterpret_cast<const char16_t*>(argv[i]),
                                   std::char_traits<wchar_t>::length(argv[i]));
    // An unpaired surrogate has no UTF-8 form: such a name cannot be held.
    if (!adpcm68::unicode::UTF16ToUTF8(wide, arguments[static_cast<size_t>(i)])) {
      adpcm68::tool::Print(stderr, "adpcm68: argument %d is not valid Unicode\n", i);
      return 1;
    }
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  return adpcm68::tool::RunTool(argc, pointers.data());
}
