// ASCII case folding for protocol words: header names, profile keys, file
// name endings and media types, where no locale may change the answer.
#pragma once

#include <string>
#include <string_view>

namespace pellix::tunnel {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace pellix::tunnel
