/*
 * Turns a WallpaperSpec into a painted chat background. paintWallpaper fills the base colour, adds
 * a gradient for kinds 1, 4 and 5, and ends with paintScenery, which clips, moves the origin to
 * the box corner and hands over to one painter per kind from 2 to 5. Those painters work from the
 * box size and the spec alone and use no random numbers, so equal input gives the same picture on
 * each repaint. The QML item keeps one spec, changes it through _set and passes it to
 * paintWallpaper.
 */
#include "wallpaper.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStaticText>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pellix::screens {

namespace {

// Indexed by accent, giving the accent of the partner colour. The relation is not mutual: 6 leads
// to 8, but 8 leads to 4.
constexpr std::array<int, kAccentCount> kPartner = {2, 3, 0, 1, 3, 1, 8, 4, 4, 5};

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// Origin-relative pixel coordinates: every figure is drawn as if the box
// started at (0, 0); the caller translates.
void paintPattern(QPainter& p, double w, double h, const WallpaperSpec& spec) {
  const QColor a = wallpaperColorA(spec.accent);
  QFont font = spec.iconFamily.isEmpty() ? QFont() : QFont(spec.iconFamily);
  font.setPixelSize(21);
  p.setFont(font);
  p.setPen(withAlpha(a, spec.dark ? 0.32 : 0.18));
  // The glyphs are laid out once per paint and drawn from their top left.
  std::array<QStaticText, 5> glyphs;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    glyphs[i].setText(QString(QChar(patternGlyphs()[i])));
    glyphs[i].setTextFormat(Qt::PlainText);
    glyphs[i].prepare(QTransform(), font);
  }
  // Scaling the painter shrinks glyphs and spacing together, so the area to cover is divided by
  // the same factor. A tile 62 high counts as 100 units, and rows 0 to 3 are drawn (49 * 3 = 147 <
  // 149).
  const double scale = h < 100 ? 0.62 : 1.0;  // small tiles
  p.scale(scale, scale);
  const double coveredW = w / scale, coveredH = h / scale;
  for (int c = 0; 54.0 * c < coveredW + 54; ++c) {
    for (int r = 0; 49.0 * r < coveredH + 49; ++r) {
      p.save();
      // Odd rows shift by 24 to stagger the grid. The rotation follows the translation, so each
      // glyph turns about its own top left corner.
      p.translate(54.0 * c + 16 + (r % 2 == 1 ? 24 : 0), 49.0 * r + 12);
      p.rotate(degrees(c % 2 == 1 ? 0.29 : -0.34));
      // One step right moves on by one glyph and one step down by three, so direct neighbours
      // differ: column 1, row 2 gives 7 % 5 = 2.
      p.drawStaticText(QPointF(0, 0), glyphs[static_cast<size_t>((c + 3 * r) % 5)]);
      p.restore();
    }
  }
}

void paintWaves(QPainter& p, double w, double h, const WallpaperSpec& spec) {
  const QColor a = wallpaperColorA(spec.accent), b = wallpaperColorB(spec.accent);
  const double s = std::min(w, h);
  // Line spacing, and the unit for the whole wave. A 400 x 600 box gives 33.3, limited to 24, and
  // so a stroke of 1.8.
  const double d = std::clamp(s / 12, 5.0, 24.0);
  const double stroke = std::clamp(0.075 * d, 1.0, 2.0);
  p.setBrush(Qt::NoBrush);
  // Starts two lines above the box and runs almost two below it, because a curve swings about 1.44
  // d to either side of its own line and would otherwise leave bare strips at the edges.
  for (int n = -2; n * d < h + 2 * d; ++n) {
    const double y = n * d;
    const QColor line = withAlpha(blend(a, b, std::clamp(y / h, 0.0, 1.0)), spec.dark ? 0.34 : 0.2);
    QPen pen(line, stroke);
    p.setPen(pen);
    // The remainder of a negative number is negative in C++, so 12 is added first: n = -2 gives
    // phase 10 and g = 1.52. g falls from 2.28 at phase 0 to 0 at phase 6 and rises again, which
    // shifts the crests sideways from line to line in a cycle of 12.
    const int phase = ((n % 12) + 12) % 12;
    const double g = std::abs(phase - 6) * 0.38;
    QPainterPath path;
    // Begins half a wave left of the box; each curve segment is 16 d long, and segments are added
    // until the right edge is passed.
    double x = -8 * d;
    path.moveTo(x, y);
    while (x < w) {
      path.cubicTo(x + (g + 4) * d, y - 5 * d, x + (g + 10) * d, y + 5 * d, x + 16 * d, y);
      x += 16 * d;
    }
    p.drawPath(path);
  }
}

// Points are fractions of the box, listed from left to right. The outline starts and ends in the
// bottom corners, so all below the ridge line is filled.
void ridge(QPainter& p, double w, double h, const QColor& colour, std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.moveTo(0, h);
  for (const QPointF& pt : points) path.lineTo(pt.x() * w, pt.y() * h);
  path.lineTo(w, h);
  path.closeSubpath();
  p.fillPath(path, colour);
}

void paintMountains(QPainter& p, double w, double h, const WallpaperSpec& spec) {
  const QColor a = wallpaperColorA(spec.accent), b = wallpaperColorB(spec.accent);
  const double s = std::min(w, h);
  const QPointF sun(0.76 * w, 0.31 * h);
  const double r = 0.115 * s;
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::white, 0.15));
  // The halo goes first so that the smaller sun disc covers its middle.
  p.drawEllipse(sun, 1.3 * r, 1.3 * r);
  p.setBrush(QColor::fromRgba(spec.dark ? 0xFFF5DCAC : 0xFFFFC582));
  p.drawEllipse(sun, r, r);
  // Ridges are painted from back to front. They are translucent, so overlaps grow denser and
  // changing the order changes the colours.
  ridge(p, w, h, withAlpha(b, 0.25),
        {{0, 0.57}, {0.19, 0.32}, {0.33, 0.51}, {0.41, 0.43}, {0.63, 0.68}, {0.83, 0.39}, {1, 0.58}});
  ridge(p, w, h, withAlpha(a, 0.28), {{0, 0.65}, {0.11, 0.57}, {0.23, 0.72}, {0.51, 0.41}, {0.74, 0.69}, {1, 0.49}});
  ridge(p, w, h, withAlpha(a, 0.33), {{0, 0.57}, {0.28, 0.78}, {0.49, 0.69}, {0.62, 0.77}, {0.84, 0.61}, {1, 0.7}});
  ridge(p, w, h, withAlpha(blend(a, QColor::fromRgba(0xFF192641), 0.42), 0.44),
        {{0, 0.94}, {0.4, 0.76}, {0.73, 0.87}, {1, 0.75}});
}

void paintSpace(QPainter& p, double w, double h, const WallpaperSpec& spec) {
  const QColor a = wallpaperColorA(spec.accent), b = wallpaperColorB(spec.accent);
  const double s = std::min(w, h);
  // Side of a star cell; the planet and its ring are sized from it too. A shorter side of 140
  // gives 20, and from 308 upwards it stays at 44.
  const double e = std::clamp(s / 7, 8.0, 44.0);
  const QColor star = spec.dark ? withAlpha(Qt::white, 0.6) : withAlpha(a, 0.42);
  p.setPen(Qt::NoPen);
  p.setBrush(star);
  for (int c = 0; c * e < w; ++c) {
    for (int r = 0; r * e < h; ++r) {
      // Remainders scatter the stars while keeping each centre inside its cell, as the fractions
      // stay below 1. Cell (1, 1) gives 18 % 13 = 5 and 20 % 19 = 1, so x = 1.38 e and y = 1.05 e.
      const double x = (c + ((11 * c + 7 * r) % 13) / 13.0) * e;
      const double y = (r + ((3 * c + 17 * r) % 19) / 19.0) * e;
      const double m = 0.15 * e;
      // One cell in nine along a row gets a sparkle, for example (0, 0) and (3, 2). Using the
      // centre as control point for all four curves pulls the sides inwards into a four-pointed
      // star.
      if ((c + 3 * r) % 9 == 0) {
        const QPointF centre(x, y);
        QPainterPath sparkle;
        sparkle.moveTo(x, y - m);
        sparkle.quadTo(centre, QPointF(x + m, y));
        sparkle.quadTo(centre, QPointF(x, y + m));
        sparkle.quadTo(centre, QPointF(x - m, y));
        sparkle.quadTo(centre, QPointF(x, y - m));
        p.fillPath(sparkle, star);
      } else {
        const double dot = std::clamp(0.21 * m, 0.65, 1.5);
        p.drawEllipse(QPointF(x, y), dot, dot);
      }
    }
  }
  p.save();
  // Moves the origin to the planet's centre, so the disc and its ring share one tilt of about 24
  // degrees, counter-clockwise.
  p.translate(0.79 * w, 0.27 * h);
  p.rotate(degrees(-0.42));
  p.setBrush(withAlpha(a, 0.48));
  p.drawEllipse(QPointF(0, 0), e, e);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withAlpha(spec.dark ? QColor(Qt::white) : b, 0.68), 0.12 * e));
  p.drawEllipse(QPointF(0, 0), 3.5 * e / 2, 0.82 * e / 2);
  p.restore();
}

}  // namespace

QColor wallpaperColorA(int accent) { return accentColor(accent); }

QColor wallpaperColorB(int accent) {
  // The clamp keeps the table index valid for an accent out of range.
  return accentColor(kPartner[static_cast<size_t>(std::clamp(accent, 0, kAccentCount - 1))]);
}

QColor wallpaperBase(int accent, bool dark) {
  const QColor a = wallpaperColorA(accent);
  return dark ? blend(QColor::fromRgba(0xFF0C1627), a, 0.09) : blend(QColor(Qt::white), a, 0.06);
}

const std::array<char16_t, 5>& patternGlyphs() {
  // send, auto_awesome, favorite_border, brightness_2, chat_bubble_outline
  static const std::array<char16_t, 5> glyphs = {0xe163, 0xe65f, 0xe87e, 0xe3a7, 0xe0cb};
  return glyphs;
}

void paintScenery(QPainter& painter, const QRectF& box, const WallpaperSpec& spec) {
  // Written as "not greater than zero" so that a NaN size is refused as well.
  if (!(box.width() > 0) || !(box.height() > 0) || spec.kind < 2 || spec.kind > 5) return;
  painter.save();
  // Intersecting keeps a clip the caller has set, such as the rounded corners from
  // Wallpaper::paint. It comes before the translation because the box is in the caller's
  // coordinates.
  painter.setClipRect(box, Qt::IntersectClip);
  painter.translate(box.topLeft());
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = box.width(), h = box.height();
  switch (spec.kind) {
    case 2:
      paintPattern(painter, w, h, spec);
      break;
    case 3:
      paintWaves(painter, w, h, spec);
      break;
    case 4:
      paintMountains(painter, w, h, spec);
      break;
    case 5:
      paintSpace(painter, w, h, spec);
      break;
  }
  painter.restore();
}

void paintWallpaper(QPainter& painter, const QRectF& box, const WallpaperSpec& spec) {
  if (!(box.width() > 0) || !(box.height() > 0)) return;
  const QColor base = wallpaperBase(spec.accent, spec.dark);
  const QColor a = wallpaperColorA(spec.accent), b = wallpaperColorB(spec.accent);
  painter.fillRect(box, base);
  if (spec.kind == 1) {
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, blend(base, a, 0.3));
    g.setColorAt(0.5, base);
    g.setColorAt(1, blend(base, b, 0.22));
    painter.fillRect(box, g);
  } else if (spec.kind == 4) {
    QLinearGradient g(QPointF(box.left(), box.top()), QPointF(box.left(), box.bottom()));
    g.setColorAt(0, blend(base, a, 0.3));
    g.setColorAt(0.5, base);
    g.setColorAt(1, blend(base, b, 0.32));
    painter.fillRect(box, g);
  } else if (spec.kind == 5) {
    // Alignment (0.6, -0.65): -1..1 across the box; radius against the shorter side.
    const QPointF centre(box.left() + (0.6 + 1) / 2 * box.width(), box.top() + (-0.65 + 1) / 2 * box.height());
    QRadialGradient g(centre, 1.1 * std::min(box.width(), box.height()));
    g.setSpread(QGradient::PadSpread);
    g.setColorAt(0, blend(base, b, 0.4));
    g.setColorAt(0.5, blend(base, a, 0.16));
    g.setColorAt(1, base);
    painter.fillRect(box, g);
  }
  paintScenery(painter, box, spec);
}

Wallpaper::Wallpaper(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The item must be able to stay transparent where rounded corners cut the painting off.
  setOpaquePainting(false);
}

// The setters for kind, accent, dark and icon family come through here with a changed copy, so
// setting an equal value neither signals nor repaints.
void Wallpaper::_set(WallpaperSpec spec) {
  if (spec == _spec) return;
  _spec = std::move(spec);
  Q_EMIT specChanged();
  update();
}

void Wallpaper::setKind(int kind) {
  WallpaperSpec s = _spec;
  s.kind = std::clamp(kind, 0, kWallpaperCount - 1);
  _set(std::move(s));
}

void Wallpaper::setAccent(int accent) {
  WallpaperSpec s = _spec;
  s.accent = std::clamp(accent, 0, kAccentCount - 1);
  _set(std::move(s));
}

void Wallpaper::setDark(bool dark) {
  WallpaperSpec s = _spec;
  s.dark = dark;
  _set(std::move(s));
}

void Wallpaper::setIconFamily(const QString& family) {
  WallpaperSpec s = _spec;
  s.iconFamily = family;
  _set(std::move(s));
}

void Wallpaper::setRadius(double radius) {
  // qFuzzyCompare is relative and does not work against 0, the initial radius, hence the shift by
  // 1.
  if (qFuzzyCompare(radius + 1, _radius + 1)) return;
  _radius = radius;
  Q_EMIT radiusChanged();
  update();
}

void Wallpaper::paint(QPainter* painter) {
  const QRectF box(0, 0, width(), height());
  if (box.isEmpty()) return;
  painter->save();
  if (_radius > 0) {
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, _radius, _radius);
    // Has to be set before painting; the restore below removes it from the painter again.
    painter->setClipPath(clip);
  }
  paintWallpaper(*painter, box, _spec);
  painter->restore();
}

}  // namespace pellix::screens
