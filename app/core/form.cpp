/*
 * Builds a URL-encoded body in one pass: encodeForm joins the fields, and encodeFormComponent
 * escapes each name and value byte by byte.
 */
#include "core/form.h"

namespace pellix {

namespace {
bool keptAsIs(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}
}  // namespace

QByteArray encodeFormComponent(const QString& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const QByteArray utf8 = text.toUtf8();
  QByteArray out;
  out.reserve(utf8.size() * 3);
  for (char ch : utf8) {
    // Where char is signed, bytes from 0x80 up would be negative and c >> 4 would index before
    // hex; "é" (C3 A9) gives %C3%A9.
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out.append(ch);
    } else if (c == ' ') {
      out.append('+');
    } else {
      out.append('%');
      out.append(hex[c >> 4]);
      out.append(hex[c & 0x0F]);
    }
  }
  return out;
}

QByteArray encodeForm(const Form& fields) {
  QByteArray out;
  for (const auto& [name, value] : fields) {
    // Empty only before the first field, as even an empty name and value add "=".
    if (!out.isEmpty()) out.append('&');
    out.append(encodeFormComponent(name));
    out.append('=');
    out.append(encodeFormComponent(value));
  }
  return out;
}

}  // namespace pellix
