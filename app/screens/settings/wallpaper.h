// The chat background of a look: a base colour tinted with the accent, an
// optional gradient and, for four of the six kinds, a painted scenery. The
// thread view puts it behind the message list; the appearance sheet uses it
// for its preview and its background tiles. Nothing is stored.
#pragma once

#include "look.h"

#include <QColor>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <array>

class QPainter;

namespace pellix::screens {

// Everything a wallpaper is computed from.
struct WallpaperSpec {
  int kind = 0;    // the look's wallpaper, 0..5
  int accent = 0;  // the look's accent, 0..9
  bool dark = false;
  QString iconFamily;  // the icon font of the pattern; empty: the default font
  bool operator==(const WallpaperSpec&) const = default;
};

// A = the palette colour of the accent; B = its partner colour.
QColor wallpaperColorA(int accent);
QColor wallpaperColorB(int accent);
// The base colour that every kind starts from.
QColor wallpaperBase(int accent, bool dark);

// The five pattern glyphs of the icon font: send, sparkle, heart, moon, bubble.
const std::array<char16_t, 5>& patternGlyphs();

// Paints the whole background into `box`: base, gradient, scenery. A box
// without area paints nothing.
void paintWallpaper(QPainter& painter, const QRectF& box, const WallpaperSpec& spec);
// Only the scenery of kinds 2..5 (nothing for the others or an empty box).
void paintScenery(QPainter& painter, const QRectF& box, const WallpaperSpec& spec);

// The QML item: set `kind` and `accent` from the look and `dark` from the
// palette; children are drawn over it. `radius` rounds its corners.
class Wallpaper : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY specChanged)
  Q_PROPERTY(int accent READ accent WRITE setAccent NOTIFY specChanged)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY specChanged)
  Q_PROPERTY(QString iconFamily READ iconFamily WRITE setIconFamily NOTIFY specChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

 public:
  explicit Wallpaper(QQuickItem* parent = nullptr);

  int kind() const { return _spec.kind; }
  int accent() const { return _spec.accent; }
  bool dark() const { return _spec.dark; }
  QString iconFamily() const { return _spec.iconFamily; }
  double radius() const { return _radius; }
  void setKind(int kind);
  void setAccent(int accent);
  void setDark(bool dark);
  void setIconFamily(const QString& family);
  void setRadius(double radius);
  const WallpaperSpec& spec() const { return _spec; }

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void specChanged();
  void radiusChanged();

 private:
  // Repaints only when what it paints really changed.
  void _set(WallpaperSpec spec);
  WallpaperSpec _spec;
  double _radius = 0;
};

}  // namespace pellix::screens
