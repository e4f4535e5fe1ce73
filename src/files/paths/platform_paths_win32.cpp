// Windows names files in UTF-16 and gives byte paths in the ANSI code page.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform_paths.h"

namespace adpcm68 {

namespace {

// The C runtime's fopen may not know 'x': a new file is made with _wopen.
std::FILE* OpenNewFile(const wchar_t* path) {
  const int descriptor =
      _wopen(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "wb");
  if (!file) _close(descriptor);
  return file;
}

// Opens for writing without _O_TRUNC, denying writes to any other handle
// while it is open; a handle that writes the file already makes that a
// sharing violation, told as EBUSY.
std::FILE* OpenUntruncated(const wchar_t* path, bool exclusive) {
  int descriptor = -1;
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (exclusive ? _O_EXCL : 0);
  if (_wsopen_s(&descriptor, path, flags, _SH_DENYWR, _S_IREAD | _S_IWRITE) != 0) {
    unsigned long reason = 0;
    if (errno == EACCES && _get_doserrno(&reason) == 0 && reason == ERROR_SHARING_VIOLATION)
      errno = EBUSY;
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  if (!file) _close(descriptor);
  return file;
}

}  // namespace

// A character the code page cannot hold would be replaced by a default one,
// naming another file; such a path is refused instead.
long WideToMultiByte(const PathChar* wide, size_t length, char* out, size_t capacity) {
  if (capacity == 0) return -1;
  out[0] = '\0';
  if (length == 0) return 0;
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int written = WideCharToMultiByte(
      CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length),
      out, static_cast<int>(capacity - 1), nullptr, utf8 ? nullptr : &usedDefault);
  if (written <= 0 || usedDefault) {
    out[0] = '\0';
    return -1;
  }
  out[written] = '\0';
  return written;
}

std::FILE* OpenPlatformWidePath(const PathChar* wide, size_t, const char* mode) {
  if (std::strchr(mode, 'x')) return OpenNewFile(wide);
  // A mode is a few letters ("rb", "wb+").
  wchar_t wideMode[8];
  const size_t length = std::strlen(mode);
  if (length >= sizeof wideMode / sizeof wideMode[0]) {
    errno = EINVAL;
    return nullptr;
  }
  for (size_t i = 0; i <= length; ++i) wideMode[i] = static_cast<unsigned char>(mode[i]);
  return _wfopen(wide, wideMode);
}

std::FILE* OpenPlatformUTF8Path(const char* utf8, const char* mode) {
  WidePath wide;
  if (!UTF8ToWidePath(utf8, wide)) return nullptr;
  return OpenPlatformWidePath(wide.c_str(), wide.size(), mode);
}

std::FILE* OpenPlatformWidePathUntruncated(const PathChar* wide, size_t, bool exclusive) {
  return OpenUntruncated(wide, exclusive);
}

std::FILE* OpenPlatformUTF8PathUntruncated(const char* utf8, bool exclusive) {
  std::u16string utf16;
  if (!unicode::UTF8ToUTF16(utf8, utf16)) return nullptr;
  const std::wstring wide(utf16.begin(), utf16.end());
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

}  // namespace adpcm68
