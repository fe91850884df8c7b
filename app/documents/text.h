// Text conversions the readers need: strict UTF-8 checking, UTF-16 to UTF-8,
// single-byte code pages, and lengths in UTF-16 code units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellix {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool isUtf8(std::string_view s);

// Length of well-formed UTF-8 text in UTF-16 code units.
size_t utf16Length(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view s);

// Writes `c` as 1 to 4 bytes of UTF-8 at `out`; returns the end.
inline char* writeUtf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Little-endian UTF-16 code units from raw bytes (`bytes` holds 2 × n bytes).
std::u16string utf16le(const uint8_t* bytes, size_t units);

// Bytes as ISO-8859-1 code points.
std::u16string latin1(const uint8_t* bytes, size_t n);

// A byte as Windows-1252: like ISO-8859-1, except 0x80-0x9F carry the
// typographic marks of that code page (undefined positions stay as they are).
char16_t windows1252(uint8_t byte);

}  // namespace pellix
