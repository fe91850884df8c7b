/*
 * Checks and converts the text encodings used for document strings. UTF-8 is validated or measured
 * in UTF-16 units, UTF-16 is turned into UTF-8, and raw bytes are widened to UTF-16. The functions
 * share no state and can be called in any order.
 */
#include "documents/text.h"

namespace pellix {

bool isUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    char32_t cp;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences need no range check
    // later.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The distance includes the lead byte, so a sequence cut off by the end fails before its bytes
    // are read.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms and surrogates: ED A0 80 would decode to 0xD800.
    if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// Counts lead bytes only, so the input should be valid UTF-8. A four-byte character counts as two,
// a surrogate pair.
size_t utf16Length(std::string_view utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string toUtf8(std::u16string_view s) {
  // At most three bytes for each unit (a pair of four-byte characters takes
  // two units).
  std::string out(3 * s.size(), '\0');
  char* w = out.data();
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character.
      c = 0xFFFD;
    }
    w = writeUtf8(w, c);
  }
  out.resize(w - out.data());
  return out;
}

// Reads 2 * units bytes, which the caller must have. Joining them one by one works at any
// alignment and host byte order.
std::u16string utf16le(const uint8_t* bytes, size_t units) {
  std::u16string out(units, u'\0');
  for (size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::u16string latin1(const uint8_t* bytes, size_t n) { return std::u16string(bytes, bytes + n); }

char16_t windows1252(uint8_t byte) {
  static constexpr char16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  return (byte >= 0x80 && byte <= 0x9F) ? high[byte - 0x80] : static_cast<char16_t>(byte);
}

}  // namespace pellix
