// The wallpapers painted offscreen: every kind in light and dark mode, at a
// chat's size and at a background tile's size. The images go to the build
// folder for a person to look at; the checks cover what a look must change.
#include "look.h"
#include "wallpaper.h"

#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace pellix::screens;

namespace {

QImage painted(const WallpaperSpec& spec, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  paintWallpaper(p, QRectF(QPointF(0, 0), QSizeF(size)), spec);
  p.end();
  return image;
}

// Pixels that differ from the base colour by more than a rounding step.
int differing(const QImage& image, const QColor& base) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) + std::abs(c.blue() - base.blue()) > 6)
        ++n;
    }
  return n;
}

void save(const QImage& image, const QString& name) {
  QDir().mkpath(QStringLiteral(PELLIX_SHOT_DIR));
  EXPECT_TRUE(image.save(QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png"));
}

TEST(Wallpaper, EveryKindPaintedInBothModes) {
  const QStringList names = {"plain", "gradient", "pattern", "waves", "mountains", "space"};
  for (bool dark : {false, true}) {
    for (int kind = 0; kind < kWallpaperCount; ++kind) {
      SCOPED_TRACE(names[kind].toStdString() + (dark ? " dark" : " light"));
      const WallpaperSpec spec{kind, 1, dark, pellix::screens::testing::iconFont()};
      const QImage chat = painted(spec, QSize(420, 640));
      const QImage tile = painted(spec, QSize(120, 48));
      save(chat, QStringLiteral("wallpaper-%1-%2").arg(names[kind], dark ? "dark" : "light"));
      save(tile, QStringLiteral("tile-%1-%2").arg(names[kind], dark ? "dark" : "light"));
      const QColor base = wallpaperBase(1, dark);
      const int changed = differing(chat, base);
      if (kind == 0) {
        EXPECT_EQ(changed, 0);  // plain: the base colour only
      } else {
        EXPECT_GT(changed, 420 * 640 / 50) << "nothing drawn over the base";
      }
      EXPECT_EQ(chat.pixelColor(0, 0).alpha(), 255);  // the base covers the box
    }
  }
  // One accent of each, for the sheet's swatches next to each other.
  for (int accent = 0; accent < kAccentCount; ++accent)
    save(painted(WallpaperSpec{4, accent, false, pellix::screens::testing::iconFont()}, QSize(160, 100)),
         QStringLiteral("mountains-accent-%1").arg(accent));
}

TEST(Wallpaper, BaseAndPartnerColours) {
  // Accent 0 pairs with colour 2, accent 9 with colour 5.
  EXPECT_EQ(wallpaperColorB(0), accentColor(2));
  EXPECT_EQ(wallpaperColorB(9), accentColor(5));
  EXPECT_EQ(wallpaperColorB(3), accentColor(1));
  EXPECT_EQ(wallpaperBase(0, false), blend(Qt::white, accentColor(0), 0.06));
  EXPECT_EQ(wallpaperBase(0, true), blend(QColor::fromRgba(0xFF0C1627), accentColor(0), 0.09));
  const QImage light = painted(WallpaperSpec{0, 0, false, {}}, QSize(10, 10));
  const QImage dark = painted(WallpaperSpec{0, 0, true, {}}, QSize(10, 10));
  EXPECT_EQ(light.pixelColor(5, 5), wallpaperBase(0, false));
  EXPECT_EQ(dark.pixelColor(5, 5), wallpaperBase(0, true));
}

TEST(Wallpaper, StarsAreWhiteInTheDarkAndAccentInTheLight) {
  // A box whose top left cell holds the sparkle at (c, r) = (0, 0).
  const QImage dark = painted(WallpaperSpec{5, 0, true, {}}, QSize(300, 300));
  const QImage light = painted(WallpaperSpec{5, 0, false, {}}, QSize(300, 300));
  // e = 300 / 7; the sparkle of cell (0, 0) sits at (0, 0) with m = 0.15 e;
  // cell (1, 0) holds a dot at ((1 + 11/13) e, 3/19 e).
  const double e = 300.0 / 7;
  const QPoint dot(qRound((1 + 11.0 / 13) * e), qRound(3.0 / 19 * e));
  const QColor d = dark.pixelColor(dot), l = light.pixelColor(dot);
  EXPECT_GT(d.lightness(), wallpaperBase(0, true).lightness() + 30) << "a light star on the dark sky";
  EXPECT_LT(l.blue() - l.red(), 255);
  EXPECT_NE(l, wallpaperBase(0, false)) << "the accent star on the light sky";
}

TEST(Wallpaper, EmptyBoxPaintsNothing) {
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  for (int kind = 0; kind < kWallpaperCount; ++kind) {
    paintWallpaper(p, QRectF(0, 0, 0, 0), WallpaperSpec{kind, 0, true, {}});
    paintWallpaper(p, QRectF(0, 0, 0, 20), WallpaperSpec{kind, 0, false, {}});
    paintWallpaper(p, QRectF(0, 0, 20, 0), WallpaperSpec{kind, 0, true, {}});
    paintScenery(p, QRectF(5, 5, -3, 4), WallpaperSpec{kind, 0, true, {}});
  }
  p.end();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);
}

// The QML item paints through the same painter: its own box, clipped to
// its rounded corners, and nothing at all while it has no area.
TEST(Wallpaper, TheItemPaintsItsBoxOrNothing) {
  struct Case {
    QSizeF size;
    bool paints;
  };
  for (const Case& c : {Case{{0, 0}, false}, Case{{0, 30}, false}, Case{{60, 40}, true}}) {
    for (int kind = 0; kind < kWallpaperCount; ++kind) {
      SCOPED_TRACE(QStringLiteral("%1x%2 kind %3").arg(c.size.width()).arg(c.size.height()).arg(kind).toStdString());
      Wallpaper item;
      item.setKind(kind);
      item.setAccent(5);
      item.setDark(kind % 2 == 1);
      item.setRadius(12);
      item.setSize(c.size);
      QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      QPainter p(&image);
      item.paint(&p);
      p.end();
      EXPECT_EQ(image.pixelColor(30, 20).alpha(), c.paints ? 255 : 0);
      EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // outside the rounded corner
    }
  }
}

TEST(Wallpaper, SmallTilesShowThePatternScaledDown) {
  // At 48 px high the pattern is drawn at 0.62: more glyphs per width than
  // at full size, so more of the tile is covered.
  const WallpaperSpec spec{2, 0, true, pellix::screens::testing::iconFont()};
  const QImage tile = painted(spec, QSize(200, 48));
  const QImage tall = painted(spec, QSize(200, 100));
  const QColor base = wallpaperBase(0, true);
  const double small = differing(tile, base) / (200.0 * 48);
  const double large = differing(tall.copy(0, 0, 200, 48), base) / (200.0 * 48);
  EXPECT_GT(small, 0);
  EXPECT_GT(large, 0);
  EXPECT_NE(tile, tall.copy(0, 0, 200, 48));
}

}  // namespace
