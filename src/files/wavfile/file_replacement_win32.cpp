// SPDX-License-Identifier: MIT
// Windows file replacement: CreateFileW with CREATE_NEW, FlushFileBuffers
// and MoveFileExW. Paths arrive in UTF-8, the files layer's form, and are
// opened through the wide functions.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "file_replacement.h"
#include "output_file.h"
#include "paths/paths.h"

namespace adpcm68 {

namespace {

WidePath Wide(const std::string& path) { return WideFilePath(path.c_str()); }

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

size_t NameStart(const std::string& path) {
  const size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

// Lower-case hexadecimal, written here rather than with the C runtime's
// formatted printing, which would bring its floating-point code into the DLL.
void AppendHex(std::string& text, unsigned long value) {
  char digits[2 * sizeof value];
  size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

std::string TemporaryName(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  const size_t start = NameStart(target);
  std::string name = target.substr(0, start) + "." + target.substr(start, TemporaryStem) + ".";
  AppendHex(name, GetCurrentProcessId());
  AppendHex(name, counter++);
  AppendHex(name, static_cast<unsigned long>(GetTickCount()));
  return name + TemporarySuffix;
}

}  // namespace

FileKind KindOfOpenFile(std::FILE* file) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION information{};
      if (GetFileInformationByHandle(handle, &information) &&
          (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileKind::Directory;
      return FileKind::Regular;
    }
    case FILE_TYPE_PIPE:
      return FileKind::Pipe;
    default:
      return FileKind::Other;
  }
}

// A console's >> opens the file and moves to its end once; its writes then
// go where the position is, so a byte written can be written over.
bool WritesOnlyAtEnd(std::FILE*) { return false; }

// Symbolic links are rare on Windows (making one takes a privilege) and are
// not followed: the name is used as given, so a link there would be replaced
// by the new file rather than the file it names.
bool ResolveOutputTarget(const char* path, OutputTarget& target, int& systemError) {
  target = OutputTarget{};
  target.path = path;
  const HANDLE handle = CreateFileW(Wide(target.path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    systemError = ErrnoOf(error);
    return error == ERROR_FILE_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  const bool folder = GetFileInformationByHandle(handle, &information) &&
                      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(handle);
  target.named = target.exists = true;
  target.regular = disk && !folder;
  return true;
}

std::FILE* CreateTemporaryBeside(OutputTarget& target, std::string& temporaryPath,
                                 int& systemError) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temporaryPath = TemporaryName(target.path);
    // Shared for deletion only: a process ending on Ctrl-C removes its
    // temporaries while their handles are still open (AbandonOutputFiles).
    handle = CreateFileW(Wide(temporaryPath).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    systemError = ErrnoOf(GetLastError());
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  std::FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
  if (!file) {
    systemError = errno;
    if (descriptor >= 0) {
      _close(descriptor);
    } else {
      CloseHandle(handle);
    }
    DeleteFileW(Wide(temporaryPath).c_str());
  }
  return file;
}

bool FlushToDisk(std::FILE* file, int& systemError) {
  if (std::fflush(file) != 0) {
    systemError = errno;
    return false;
  }
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
    systemError = ErrnoOf(GetLastError());
    return false;
  }
  return true;
}

// Each file is flushed on its own by FlushToDisk.
bool FlushFileSystemsOf(const std::vector<std::FILE*>&) { return false; }

// Windows writes back on its own schedule; FlushFileBuffers does the rest.
bool StartWriteBack(std::FILE*, uint64_t, uint64_t, int&) { return true; }

// Access rights come from the folder the file is created in.
bool TakeTargetAttributes(std::FILE*, const OutputTarget&, int&) { return true; }

bool MoveIntoPlace(std::FILE* file, const std::string& temporaryPath, const std::string& target,
                   bool exclusive, int& systemError) {
  // Closed first: Windows renames nothing that is open without sharing.
  if (std::fclose(file) != 0) {
    systemError = errno;
    return false;
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (exclusive ? 0 : MOVEFILE_REPLACE_EXISTING);
  const WidePath targetPath = Wide(target);
  // A read-only file is replaced, as POSIX replaces a file of mode 0444,
  // and its replacement is read-only too, as a replaced file keeps its mode
  // there. Windows replaces no read-only file, so the attribute is lifted
  // for the move and put back on whichever file then bears the name.
  const DWORD attributes =
      exclusive ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(targetPath.c_str());
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_READONLY) &&
                        !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (readOnly) SetFileAttributesW(targetPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const bool moved = MoveFileExW(Wide(temporaryPath).c_str(), targetPath.c_str(), flags) != 0;
  if (!moved) systemError = ErrnoOf(GetLastError());
  if (readOnly)
    SetFileAttributesW(targetPath.c_str(),
                       GetFileAttributesW(targetPath.c_str()) | FILE_ATTRIBUTE_READONLY);
  return moved;
}

// The C runtime's limit on open streams; those already open are left to
// the caller's margin.
size_t FreeDescriptors() { return static_cast<size_t>(_getmaxstdio()); }

void SyncFolderOf(const std::string&) {}
void SyncFoldersOf(const std::vector<std::string>&) {}

// The recorder's handle writes its file and lets no other handle write it;
// another handle that asks to share reading alone is refused while it is
// open.
int ClaimForRecording(std::FILE* file) {
  const int descriptor = _fileno(file);
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK) return 0;
  return _chsize_s(descriptor, 0);
}

bool IsBeingRecorded(const char* path) {
  const HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

void RemoveTemporary(const std::string& temporaryPath) {
  if (!temporaryPath.empty()) DeleteFileW(Wide(temporaryPath).c_str());
}

// Windows has no file size signal: a write past a quota just fails.
bool HoldFileSizeSignal() { return false; }
void ReleaseFileSizeSignal(bool) {}

}  // namespace adpcm68
