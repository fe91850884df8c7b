// The emoji the message menu offers, with the server's names for them, and
// the glyph of a server emoji code.
#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <string_view>

namespace pellix {

struct EmojiChoice {
  QString glyph;  // as shown, variation selector included
  QString name;   // the server's emoji name
};

// The 72 offered emoji in menu order; the first six are the quick row.
const QList<EmojiChoice>& emojiTable();

// The glyph of a server emoji code ("1f44d", "1f468-200d-1f4bb"): the
// table's own form when it has the code, else the code points in order.
// None for a code that is not 1 to 17 parts of 2 to 6 hexadecimal digits
// or that names a control character, a surrogate or no code point at all.
std::optional<QString> unicodeEmoji(std::string_view code);
std::optional<QString> unicodeEmoji(const QString& code);

}  // namespace pellix
