// Text conversions and the command line.
#pragma once

#include <string>
#include <vector>

namespace pellix::host::win {

// Strict: an unpaired surrogate (or no text) gives the empty text; at most
// 32,767 UTF-16 units are converted.
std::string WideToUtf8(const wchar_t* text);
std::wstring Utf8ToWide(const std::string& text);
// The process's arguments after the program name, as UTF-8.
std::vector<std::string> CollectArguments();

}  // namespace pellix::host::win
