/*
 * Works out how a person or conversation looks when there is no picture: initials, colours and
 * icon code points. The functions keep no state besides constant tables. A user id is first
 * reduced to a palette entry by photoPaletteIndex, and both the disc and the initials on it are
 * mixed from that one accent colour, so they stay matched in either theme.
 */
#include "faces.h"

#include "graphemes.h"
#include "look.h"

#include <QHash>
#include <QRegularExpression>

#include <array>
#include <utility>

namespace pellix::screens {

QString initials(const QString& name) {
  // Any Unicode white space parts words (a no-break space too).
  QStringList words;
  QString word;
  // A surrogate pair arrives as two QChars. Neither half is white space, so both land in the same
  // word and the character stays whole.
  for (QChar c : name) {
    if (!c.isSpace()) {
      word += c;
    } else if (!word.isEmpty()) {
      // Leaves the word empty again, so a run of spaces adds no empty words.
      words.push_back(std::exchange(word, QString()));
    }
  }
  if (!word.isEmpty()) words.push_back(word);
  QString out;
  for (qsizetype i = 0; i < words.size() && i < 2; ++i) out += firstGraphemes(words[i], 1);
  return out;
}

int photoPaletteIndex(qint64 userId) {
  // The remainder takes the sign of the id: with 10 accents, -3 gives -3 and then 7.
  const qint64 m = userId % kAccentCount;
  return static_cast<int>(m < 0 ? m + kAccentCount : m);
}

QColor photoFill(qint64 userId, bool dark) {
  const QColor p = accentColor(photoPaletteIndex(userId));
  const QColor sheet = Tones::of(dark).sheet;
  // Source-over of an opaque-ish tint on an opaque sheet.
  return blend(sheet, QColor(p.red(), p.green(), p.blue()), dark ? 0.32 : 0.17);
}

QColor photoInitialsColor(qint64 userId, bool dark) {
  const QColor p = accentColor(photoPaletteIndex(userId));
  return blend(p, dark ? QColor(Qt::white) : QColor(Qt::black), 0.4);
}

AvatarTone avatarTone(int tone) {
  static const std::array<AvatarTone, 6> tones = {{
      {QColor(0x27, 0x59, 0xDE), QColor(0xD6, 0xE3, 0xFF), glyphs::globe},
      {QColor(0x9D, 0x4D, 0x2E), QColor(0xFF, 0xDD, 0xC8), glyphs::globe},
      {QColor(0x68, 0x47, 0xC2), QColor(0xE4, 0xDC, 0xFF), glyphs::pen},
      {QColor(0x08, 0x79, 0x65), QColor(0xC6, 0xF3, 0xE7), glyphs::code},
      {QColor(0xAC, 0x35, 0x5A), QColor(0xFF, 0xD4, 0xDF), glyphs::people},
      {QColor(0x07, 0x63, 0x87), QColor(0xCA, 0xE9, 0xFA), glyphs::globe},
  }};
  // Out-of-range tones use the nearest end: -1 gives entry 0, 9 gives entry 5. The bound must
  // follow the table's size.
  return tones[static_cast<size_t>(qBound(0, tone, 5))];
}

int Faces::glyph(const QString& name) const {
  static const QHash<QString, int> names = {
      {QStringLiteral("hash"), glyphs::hash},     {QStringLiteral("lock"), glyphs::lock},
      {QStringLiteral("pin"), glyphs::pin},       {QStringLiteral("chevron"), glyphs::chevron},
      {QStringLiteral("search"), glyphs::search}, {QStringLiteral("close"), glyphs::close},
      {QStringLiteral("back"), glyphs::back},     {QStringLiteral("forum"), glyphs::forum},
      {QStringLiteral("bubble"), glyphs::bubble}, {QStringLiteral("refresh"), glyphs::refresh},
      {QStringLiteral("star"), glyphs::star},     {QStringLiteral("stars"), glyphs::stars},
  };
  // An unknown name gives 0, which is none of the table's code points.
  return names.value(name, 0);
}

}  // namespace pellix::screens
