// Faces of people and conversations: initials, the photo fallback's colours
// and the six colour pairs of conversation avatars. Shared by the photo
// controller and the QML views (through the `Faces` singleton).
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

// Up to two initials: the first user-perceived character of each of the
// first two words; case as written; empty for a blank name.
QString initials(const QString& name);

// The accent palette entry of a user: id mod 10, never negative.
int photoPaletteIndex(qint64 userId);
// The fallback disc: the palette colour over the sheet tone, alpha 0.32 dark, 0.17 light.
QColor photoFill(qint64 userId, bool dark);
// The initials on it: the palette colour 40 % toward white (dark) or black (light).
QColor photoInitialsColor(qint64 userId, bool dark);

// A conversation avatar's colours and channel symbol by tone (0..5, clamped).
struct AvatarTone {
  QColor foreground;
  QColor background;
  int glyph;  // icon font code point
};
AvatarTone avatarTone(int tone);

// Icon font code points used by the pieces.
namespace glyphs {
inline constexpr int globe = 0xe80b;
inline constexpr int pen = 0xe3c9;
inline constexpr int code = 0xe86f;
inline constexpr int people = 0xe7fb;
inline constexpr int hash = 0xe9ef;
inline constexpr int lock = 0xe897;
inline constexpr int pin = 0xf10d;
inline constexpr int chevron = 0xe5cc;
inline constexpr int search = 0xe8b6;
inline constexpr int close = 0xe5cd;
inline constexpr int back = 0xe5c4;
inline constexpr int forum = 0xe0bf;
inline constexpr int bubble = 0xe0cb;
inline constexpr int refresh = 0xe5d5;
inline constexpr int star = 0xe838;
inline constexpr int stars = 0xe8d0;
}  // namespace glyphs

// The same rules for QML.
class Faces : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString initials(const QString& name) const { return screens::initials(name); }
  Q_INVOKABLE QColor toneForeground(int tone) const { return avatarTone(tone).foreground; }
  Q_INVOKABLE QColor toneBackground(int tone) const { return avatarTone(tone).background; }
  Q_INVOKABLE int toneGlyph(int tone) const { return avatarTone(tone).glyph; }
  Q_INVOKABLE QColor photoFill(qint64 userId, bool dark) const { return screens::photoFill(userId, dark); }
  Q_INVOKABLE QColor photoInitialsColor(qint64 userId, bool dark) const {
    return screens::photoInitialsColor(userId, dark);
  }
  Q_INVOKABLE int glyph(const QString& name) const;
};

}  // namespace pellix::screens
