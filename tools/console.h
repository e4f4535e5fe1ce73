// SPDX-License-Identifier: MIT
// Text for the user on the standard streams. The tool holds text in UTF-8;
// how it reaches a terminal is the platform's (one file per platform): a
// Windows console is written in UTF-16, so that any name shows as itself,
// and everywhere else, a redirected stream included, the UTF-8 bytes go as
// they are.
#pragma once

#include <cstdio>
#include <string>

// The formats are checked against the printf the build uses: mingw-w64's
// C99 one has a name of its own.
#ifdef __MINGW_PRINTF_FORMAT
#define ADPCM68_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define ADPCM68_PRINTF_FORMAT printf
#endif

namespace adpcm68::tool {

// The standard descriptors' numbers, the same on every platform.
constexpr int StandardOutputDescriptor = 1;
constexpr int StandardErrorDescriptor = 2;

// Writes `text` to `stream` (stdout or stderr).
void Write(std::FILE* stream, const std::string& text);

// printf's formatting, written as Write does.
void Print(std::FILE* stream, const char* format, ...)
    __attribute__((format(ADPCM68_PRINTF_FORMAT, 2, 3)));

// Whether the descriptor (0, 1, 2 or another open one) is a terminal, or on
// Windows a console.
bool IsTerminal(int descriptor);

}  // namespace adpcm68::tool
