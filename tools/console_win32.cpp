// SPDX-License-Identifier: MIT
// A Windows console shows UTF-16 written with WriteConsoleW; bytes written to
// it would be read in its code page, and a name in another script garbled.
// A redirected stream gets the UTF-8 bytes.
#include <io.h>
#include <windows.h>

#include <algorithm>

#include "console.h"

namespace adpcm68::tool {

namespace {

HANDLE ConsoleOf(int descriptor) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

// Bytes that are not UTF-8 (a name is quoted before it is shown, so there
// are none) would become U+FFFD: shown, never dropped.
std::wstring Wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
  if (length > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

}  // namespace

void Write(std::FILE* stream, const std::string& text) {
  const HANDLE console = ConsoleOf(_fileno(stream));
  if (!console) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // Whatever the stream holds goes first, and one message at a time, under
  // the stream's own lock, which the exit on Ctrl-C holds to the end.
  _lock_file(stream);
  std::fflush(stream);
  const std::wstring wide = Wide(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD part = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(console, wide.data() + done, part, &written, nullptr) || written == 0) break;
    done += written;
  }
  _unlock_file(stream);
}

bool IsTerminal(int descriptor) { return ConsoleOf(descriptor) != nullptr; }

}  // namespace adpcm68::tool
