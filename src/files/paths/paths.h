// SPDX-License-Identifier: MIT
// Paths: wide paths made multibyte for the file conversions, the file
// operations on wide and UTF-8 paths that the recorder uses, and (through
// unicode.h) the conversion between UTF-8 and UTF-16 that the tool, the
// tests and the benchmarks share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "unicode.h"

namespace adpcm68 {

// A UTF-16 unit of a wide path: wchar_t where it has 16 bits (Windows, whose
// wide file functions take it), char16_t elsewhere.
using PathChar = std::conditional_t<sizeof(wchar_t) == 2, wchar_t, char16_t>;

// The longest multibyte form of a wide path the exports take: the UTF-8
// form on POSIX, the ANSI code page's on Windows.
constexpr int PathLimitBytes = 199;
// Room for the UTF-8 form of any such path: a character takes at most three
// times its bytes in any code page.
constexpr int PathBufferSize = 3 * PathLimitBytes + 1;

// A wide path of any length, owned and NUL-terminated: the recorder's name
// for its file and what the Windows file functions are given. Held in a
// vector rather than a std::basic_string, whose wchar_t form would bring the
// whole of the runtime's std::wstring into the DLL.
class WidePath {
 public:
  WidePath() = default;
  // Copies `wide` up to its terminator.
  explicit WidePath(const PathChar* wide);

  bool empty() const { return units_.size() <= 1; }
  size_t size() const { return units_.empty() ? 0 : units_.size() - 1; }
  const PathChar* c_str() const { return units_.empty() ? &Terminator : units_.data(); }

  // Makes the path `length` NUL units long and returns them, to be filled.
  PathChar* resize(size_t length);
  void push_back(PathChar unit);

 private:
  static constexpr PathChar Terminator = 0;
  std::vector<PathChar> units_;  // the units and the terminator, or nothing
};

// Leaves the UTF-16 form of `utf8` in `wide`. False, with `wide` empty, when
// the text is not well-formed UTF-8 (see unicode.h).
bool UTF8ToWidePath(const char* utf8, WidePath& wide);

// Leaves the files layer's form of `wide` (see OpenFilePath) in `buffer`.
// False, with nothing to open, for a null path, an unpaired surrogate, a
// character the platform's multibyte encoding cannot hold, or a multibyte
// form longer than PathLimitBytes: a shortened path would name another file.
bool PathToMultiByte(const PathChar* wide, char (&buffer)[PathBufferSize]);

// Opens a path in the form the files layer holds names in: the bytes the
// system names files by on POSIX, UTF-8 on Windows, where it is opened
// through the wide functions (in the \\?\ form when longer than MAX_PATH).
// Null on failure, with errno set (EILSEQ for a name that is not UTF-8 on
// Windows).
std::FILE* OpenFilePath(const char* path, const char* mode);

// The same name for std::filesystem. Empty when it has no such form.
std::filesystem::path FileSystemPath(const char* path);

// The same name in UTF-16, as Windows' wide file functions take it (in the
// \\?\ form past MAX_PATH). Empty when it has no such form.
WidePath WideFilePath(const char* path);

// Opens a wide path with no length limit; null on any failure.
std::FILE* OpenWidePath(const PathChar* wide, const char* mode);

// Opens a wide or a UTF-8 path for writing, at its start, without emptying
// it: the file is created where nothing is there (with `exclusive` only
// then, else EEXIST), and what it holds stays until the caller cuts it, for
// a writer that must claim a file before it changes a byte of it. Null on
// any failure; on Windows the file is opened denying writes to others, and
// EBUSY says another handle writes it.
std::FILE* OpenWidePathUntruncated(const PathChar* wide, bool exclusive);
std::FILE* OpenUTF8PathUntruncated(const char* utf8, bool exclusive);

// Whether anything, a dangling link included, is at a wide path; true when
// that cannot be told, so that a caller removes only what it surely made.
bool WidePathExists(const PathChar* wide);

// Removes the file at a wide path; false when it could not.
bool RemoveWidePath(const PathChar* wide);

// Cuts the file at a wide path to `size` bytes; false when it could not.
bool TruncateWidePath(const PathChar* wide, uint64_t size);

// Whether a wide path, links followed, still leads to the open `file`;
// true when that cannot be told.
bool WidePathLeadsTo(const PathChar* wide, std::FILE* file);

// A name that leads to the open `file` now, in the files layer's form, for
// telling where a file went once its own name no longer leads to it; empty
// where it has none (it was removed) or the system cannot tell.
std::string CurrentNameOf(std::FILE* file);

}  // namespace adpcm68
