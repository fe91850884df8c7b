// The look of the whole client: the two-mode palette, the themes, and the
// chat look (accent, wallpaper, bubble shape, text size) with its stored form.
#pragma once

#include <QColor>
#include <QSettings>
#include <QString>

#include <array>
#include <optional>

namespace pellix::screens {

// The palette every screen reads; each colour has a dark and a light value.
struct Tones {
  bool dark = false;
  QColor accent, divider, muted, sheet, field, selected;
  static Tones of(bool dark);
};

// The theme data of one brightness (the root passes both).
struct ThemeData {
  bool dark = false;
  QColor seed, primary, surface, onSurface;
  QColor buttonFill;  // filled buttons, both modes
  QColor buttonText;
  int buttonTextSize = 16;
  int buttonMinWidth = 40;
  int buttonMinHeight = 48;
  int buttonRadius = 14;
};
ThemeData appTheme(bool dark);

// a blended toward b by t (0..1), channel by channel, alpha included.
QColor blend(const QColor& a, const QColor& b, double t);

// The ten accent colours of the chat look (also the user photos and wallpapers).
inline constexpr int kAccentCount = 10;
QColor accentColor(int index);
QString accentName(int index);

// Names of the six wallpapers in the appearance sheet.
QString wallpaperName(int index);
inline constexpr int kWallpaperCount = 6;

enum class BubbleShape { classic, round, square };

// Radii of the four corners, clockwise from the top left.
struct Corners {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  bool operator==(const Corners&) const = default;
};

struct BubbleShapeInfo {
  BubbleShape shape;
  const char* member;  // the stored name
  QString label;
  double first;
  double second;
};
const BubbleShapeInfo& shapeInfo(BubbleShape shape);
std::optional<BubbleShape> shapeFromName(const QString& member);
// Own bubbles are sharp at the top right, others' at the top left.
Corners border(BubbleShape shape, bool own);

// How one message bubble is drawn.
struct Decoration {
  QColor fill;
  QColor border;  // 1 pixel; transparent for none
  Corners corners;
};

class Look {
 public:
  int accent = 0;     // 0..9
  int wallpaper = 0;  // 0..5
  int textSize = 15;  // 13, 15, 17 or 19
  BubbleShape shape = BubbleShape::classic;

  bool operator==(const Look&) const = default;

  // "chat.look.v2" when valid, else the older "chat.look", else the default.
  static Look load(const QSettings& preferences);
  // Stores "chat.look.v2"; false when the store reports a failure.
  bool save(QSettings& preferences) const;

  double lineHeight() const { return 1.35; }
  QColor accentColor(const Tones& tones) const;
  QColor bubble(const Tones& tones) const;
  QColor buttonColor() const;
  Decoration decoration(const Tones& tones, bool own, bool marked = false) const;
};

}  // namespace pellix::screens
