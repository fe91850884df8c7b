/*
 * Converts between Windows' UTF-16 and the program's UTF-8 and reads the command line through the
 * same conversion. Text that can't be converted comes back empty rather than altered.
 */
#include "win_text.h"

#include <windows.h>
#include <shellapi.h>

namespace pellix::host::win {

std::string WideToUtf8(const wchar_t* text) {
  if (!text) return {};
  int length = static_cast<int>(wcsnlen(text, 32767));
  if (length == 0) return {};
  // The first call only measures and the second fills the buffer. The length is given explicitly,
  // so no terminator is counted: the single unit of "é" needs 2 bytes.
  int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), needed, nullptr, nullptr) != needed)
    return {};
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), needed);
  return out;
}

std::vector<std::string> CollectArguments() {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return out;
  // Starts at 1 to skip the program name. An argument that can't be converted stays as an empty
  // string, so the later ones keep their positions.
  for (int i = 1; i < count; ++i) out.push_back(WideToUtf8(argv[i]));
  // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
  // releases them all.
  LocalFree(argv);
  return out;
}

}  // namespace pellix::host::win
