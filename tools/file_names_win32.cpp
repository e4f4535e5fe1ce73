// SPDX-License-Identifier: MIT
// Windows names: no descriptor names, links not followed (the library
// replaces a link rather than the file it names), and a file that exists
// told apart by its volume and file index, whatever name leads to it (an
// 8.3 short name, the \\?\ and \\.\ forms); one that does not yet by its
// folder's identity and its name in capitals, since names differ from each
// other only in more than case.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "file_names.h"
#include "files/files.h"

namespace adpcm68::tool {

namespace {

std::wstring InCapitals(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

std::string UTF8(const std::wstring& wide) {
  std::string text;
  unicode::UTF16ToUTF8(std::u16string(wide.begin(), wide.end()), text);
  return text;
}

// The volume serial number and file index of what `path` names, or ""
// where nothing can be opened there. `flags` may add
// FILE_FLAG_OPEN_REPARSE_POINT: a link itself, not what it leads to.
std::string IdentityOf(const std::filesystem::path& path, DWORD flags = 0) {
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known) return "";
  return std::to_string(information.dwVolumeSerialNumber) + ":" +
         std::to_string(information.nFileIndexHigh) + ":" +
         std::to_string(information.nFileIndexLow);
}

}  // namespace

int DescriptorNamed(const std::string&) { return -1; }

std::FILE* StreamThrough(int descriptor) {
  const int copy = _dup(descriptor);
  std::FILE* stream = copy >= 0 ? _fdopen(copy, "wb") : nullptr;
  if (!stream && copy >= 0) {
    const int error = errno;
    _close(copy);
    errno = error;
  }
  return stream;
}

std::string WhereOnDisk(const std::string& given) {
  std::error_code error;
  std::filesystem::path path = FileSystemPath(given.c_str());
  // The file itself where it exists, by the name as given (made absolute,
  // a \\?\ or \\.\ name would lose its prefix): the library replaces a
  // link, so the link is what the name is.
  const std::string file = IdentityOf(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.empty()) return file;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  if (!error) path = absolute;
  const std::wstring name = InCapitals(path.filename().native());
  const std::string folder = IdentityOf(path.parent_path());
  if (!folder.empty() && !name.empty() && name != L"." && name != L"..")
    return folder + "/" + UTF8(name);
  return "=" + UTF8(InCapitals(path.native()));
}

}  // namespace adpcm68::tool
