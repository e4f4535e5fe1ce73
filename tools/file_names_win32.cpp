// Windows names: no descriptor names, links not followed (the library
// replaces a link rather than the file it names), and a folder told apart
// by its volume and file index, a name by its capitals, since names differ
// from each other only in more than case.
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
  const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  if (!error) path = absolute;
  const std::wstring name = InCapitals(path.filename().native());
  const HANDLE folder = CreateFileW(path.parent_path().c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(folder, &information) != 0;
    CloseHandle(folder);
    if (known && !name.empty() && name != L"." && name != L"..")
      return std::to_string(information.dwVolumeSerialNumber) + ":" +
             std::to_string(information.nFileIndexHigh) + ":" +
             std::to_string(information.nFileIndexLow) + "/" + UTF8(name);
  }
  return "=" + UTF8(InCapitals(path.native()));
}

}  // namespace adpcm68::tool
