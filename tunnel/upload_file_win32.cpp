#include <windows.h>

#include "upload_file.h"

namespace pellix::tunnel {

namespace {

// Empty or malformed UTF-8 gives an empty string, which open() refuses. The first call only
// measures; the second converts.
std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

class Win32File final : public UploadFile {
 public:
  explicit Win32File(HANDLE h) : _h(h) {}
  ~Win32File() override { CloseHandle(_h); }
  std::size_t read(char* out, std::size_t room) override {
    DWORD got = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 1 MiB; with room for 3 MiB the rest
    // takes further calls.
    DWORD ask = room > 0x100000 ? 0x100000 : DWORD(room);
    if (!ReadFile(_h, out, ask, &got, nullptr)) return 0;
    return got;
  }

 private:
  HANDLE _h;
};

}  // namespace

std::unique_ptr<UploadFile> UploadFile::open(const std::string& path, std::uint64_t size) {
  std::wstring name = wide(path);
  WIN32_FILE_ATTRIBUTE_DATA examined{};
  if (name.empty() || !GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &examined)) return nullptr;
  if (examined.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return nullptr;
  // The size comes in 32-bit halves: high 1 and low 5 make 4294967301.
  if ((std::uint64_t(examined.nFileSizeHigh) << 32 | examined.nFileSizeLow) != size) return nullptr;
  // The reparse-point flag opens a link itself rather than its target.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto file = std::make_unique<Win32File>(h);
  BY_HANDLE_FILE_INFORMATION opened{};
  // A pipe or console handle is refused here too.
  if (!GetFileInformationByHandle(h, &opened) || GetFileType(h) != FILE_TYPE_DISK ||
      (opened.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      (std::uint64_t(opened.nFileSizeHigh) << 32 | opened.nFileSizeLow) != size ||
      opened.ftLastWriteTime.dwLowDateTime != examined.ftLastWriteTime.dwLowDateTime ||
      opened.ftLastWriteTime.dwHighDateTime != examined.ftLastWriteTime.dwHighDateTime)
    return nullptr;
  return file;
}

// A drive with its root (C:\...) or a share (\\server\share\...); not
// C:file or \file, which depend on the current drive and folder.
bool UploadFile::absolute(const std::string& path) {
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && slash(path[2]))
    return true;
  return path.size() >= 3 && slash(path[0]) && slash(path[1]) && !slash(path[2]);
}

}  // namespace pellix::tunnel
