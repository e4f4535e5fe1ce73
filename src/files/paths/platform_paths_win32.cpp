// SPDX-License-Identifier: MIT
// Windows names files in UTF-16. The exports' rule is the ANSI code page's
// form of a path; inside the library a path is held in UTF-8 and opened
// through the wide functions, so that any name the file system holds works.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "platform_paths.h"
#include "unicode.h"

namespace adpcm68 {

namespace {

// Opens for writing without _O_TRUNC, denying writes to any other handle
// while it is open; a handle that writes the file already makes that a
// sharing violation, told as EBUSY.
std::FILE* OpenUntruncated(const wchar_t* path, bool exclusive) {
  int descriptor = -1;
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (exclusive ? _O_EXCL : 0);
  if (_wsopen_s(&descriptor, path, flags, _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0) {
    // _doserrno holds the system's reason for the runtime's EACCES.
    if (errno == EACCES && _doserrno == ERROR_SHARING_VIOLATION) errno = EBUSY;
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  if (!file) _close(descriptor);
  return file;
}

// Whether the ANSI code page holds `wide` exactly in at most PathLimitBytes
// bytes. A character the code page cannot hold would be replaced by a default
// one, naming another file; such a path is refused instead.
bool FitsTheCodePage(const PathChar* wide, size_t length) {
  if (length == 0) return true;
  const bool utf8 = GetACP() == CP_UTF8;
  char ansi[PathLimitBytes];
  BOOL usedDefault = FALSE;
  const int written = WideCharToMultiByte(
      CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length),
      ansi, static_cast<int>(sizeof ansi), nullptr, utf8 ? nullptr : &usedDefault);
  return written > 0 && !usedDefault;
}

// The wide functions take a path longer than MAX_PATH only in the \\?\ form,
// which must be absolute, with backslashes and no "." or "..": the full path
// the system makes of it.
bool StartsWith(const WidePath& path, const wchar_t* prefix) {
  const size_t length = std::wcslen(prefix);
  return path.size() >= length && std::wmemcmp(path.c_str(), prefix, length) == 0;
}

WidePath Prefixed(const wchar_t* prefix, const PathChar* rest) {
  WidePath path;
  for (; *prefix; ++prefix) path.push_back(*prefix);
  for (; *rest; ++rest) path.push_back(*rest);
  return path;
}

WidePath LongPathForm(WidePath wide) {
  constexpr size_t Longest = MAX_PATH - 12;  // CreateDirectoryW's own limit
  if (wide.size() < Longest || StartsWith(wide, L"\\\\?\\")) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  WidePath full;
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.resize(needed), nullptr);
  if (length == 0 || length >= needed) return wide;
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\"))
    return Prefixed(L"", full.c_str());
  if (StartsWith(full, L"\\\\")) return Prefixed(L"\\\\?\\UNC\\", full.c_str() + 2);
  return Prefixed(L"\\\\?\\", full.c_str());
}

}  // namespace

long WideToMultiByte(const PathChar* wide, size_t length, char (&out)[PathBufferSize]) {
  out[0] = '\0';
  if (!FitsTheCodePage(wide, length)) return -1;
  size_t used = 0;
  const bool converted = unicode::EncodeUTF8(wide, length, [&](char byte) {
    if (used + 1 >= PathBufferSize) return false;
    out[used++] = byte;
    return true;
  });
  out[converted ? used : 0] = '\0';
  return converted ? static_cast<long>(used) : -1;
}

std::FILE* OpenPlatformWidePath(const PathChar* wide, size_t, const char* mode) {
  wchar_t wideMode[8];
  const size_t length = std::strlen(mode);
  if (length >= 8) return nullptr;
  for (size_t i = 0; i <= length; ++i) wideMode[i] = static_cast<unsigned char>(mode[i]);
  std::FILE* file = _wfopen(wide, wideMode);
  // The C runtime says "Permission denied" for a folder; POSIX says what it is.
  if (!file && errno == EACCES) {
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      errno = EISDIR;
  }
  return file;
}

std::FILE* OpenPlatformFilePath(const char* path, const char* mode) {
  const WidePath name = PlatformWideFilePath(path);
  if (name.empty()) {
    errno = *path ? EILSEQ : ENOENT;
    return nullptr;
  }
  return OpenPlatformWidePath(name.c_str(), name.size(), mode);
}

WidePath PlatformWideFilePath(const char* path) {
  WidePath converted;
  if (!UTF8ToWidePath(path, converted)) return {};
  return LongPathForm(converted);
}

std::FILE* OpenPlatformWidePathUntruncated(const PathChar* wide, size_t, bool exclusive) {
  return OpenUntruncated(wide, exclusive);
}

std::FILE* OpenPlatformUTF8PathUntruncated(const char* utf8, bool exclusive) {
  const WidePath wide = PlatformWideFilePath(utf8);
  if (wide.empty()) return nullptr;
  return OpenUntruncated(wide.c_str(), exclusive);
}

bool PlatformWidePathExists(const PathChar* wide, size_t) {
  if (GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool RemovePlatformWidePath(const PathChar* wide, size_t) { return DeleteFileW(wide) != 0; }

bool TruncatePlatformWidePath(const PathChar* wide, size_t, uint64_t size) {
  const HANDLE file =
      CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool cut = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return cut;
}

bool PlatformWidePathLeadsTo(const PathChar* wide, size_t, std::FILE* file) {
  BY_HANDLE_FILE_INFORMATION open{}, named{};
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &open)) return true;
  const HANDLE path = CreateFileW(reinterpret_cast<const wchar_t*>(wide), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (path == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
  }
  const bool read = GetFileInformationByHandle(path, &named) != 0;
  CloseHandle(path);
  return !read ||
         (named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
          named.nFileIndexHigh == open.nFileIndexHigh && named.nFileIndexLow == open.nFileIndexLow);
}

// A file open for recording cannot be renamed or removed here (its share
// mode keeps others out), so its name is not looked for.
std::string PlatformCurrentNameOf(std::FILE*) { return ""; }

}  // namespace adpcm68
