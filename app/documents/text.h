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

void appendUtf8(std::string& out, char32_t c);

// Little-endian UTF-16 code units from raw bytes (`bytes` holds 2 × n bytes).
std::u16string utf16le(const uint8_t* bytes, size_t units);

// Bytes as ISO-8859-1 code points.
std::u16string latin1(const uint8_t* bytes, size_t n);

// Bytes as Windows-1252: like ISO-8859-1, except 0x80-0x9F carry the
// typographic marks of that code page (undefined positions stay as they are).
std::u16string windows1252(const uint8_t* bytes, size_t n);

}  // namespace pellix
