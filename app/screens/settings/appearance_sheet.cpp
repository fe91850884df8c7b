/*
 * Holds a working copy of the look while the user tries out choices, and describes the preview and
 * the option tiles to the view. A tap goes through chooseTile() to a range-checked setter, then to
 * choose(), which stores the new look and publishes the changes. Palette changes reach the same
 * publishing step through a signal. The caller of chooseLook() gets the look only once apply()
 * finishes the route; until then choices stay inside the sheet.
 */
#include "appearance_sheet.h"

#include "app_appearance.h"
#include "settings_routes.h"

#include <QGuiApplication>

namespace pellix::screens {

namespace {

// Shared by the preview bubbles and the shape tiles, so both describe corners with the same keys.
QVariantMap cornersOf(const Corners& c) {
  return {{QStringLiteral("topLeft"), c.topLeft},
          {QStringLiteral("topRight"), c.topRight},
          {QStringLiteral("bottomRight"), c.bottomRight},
          {QStringLiteral("bottomLeft"), c.bottomLeft}};
}

QVariantMap bubbleOf(const Decoration& d) {
  QVariantMap m = cornersOf(d.corners);
  m.insert(QStringLiteral("fill"), d.fill);
  m.insert(QStringLiteral("border"), d.border);
  return m;
}

// The text sizes on offer; sections() builds a tile for each and chooseTextSize() refuses other
// values.
constexpr int kSizes[] = {13, 15, 17, 19};

}  // namespace

AppearanceSheet::AppearanceSheet(Look look, AppAppearance* appearance, QObject* parent)
    : RouteModel(parent), _look(look), _appearance(appearance) {
  // A starting value from the application font; setTextScale() can replace it later.
  _textScale = systemTextScale(QGuiApplication::font());
  // The appearance may be null. There are then no palette changes to follow, and tones() falls
  // back to a fixed set.
  if (appearance) {
    connect(appearance, &AppAppearance::themeChanged, this, &AppearanceSheet::_publish);
  }
  _publish();
}

void AppearanceSheet::_publish() {
  // Both groups are updated before a signal goes out, and each result is kept, so a change in one
  // cannot skip the update of the other.
  const bool look = _lookGroup.update(_look);
  const bool preview = _preview.update(dark(), accentColor(), bubbleColor(), buttonColor(), sheetColor(), mutedColor(),
                                       dividerColor(), ownBubble(), otherBubble());
  if (look) Q_EMIT lookChanged();
  if (preview) Q_EMIT previewChanged();
  // The tiles show both the choices and the palette.
  if (look || preview) Q_EMIT sectionsChanged();
}

Tones AppearanceSheet::tones() const { return _appearance ? _appearance->tones() : Tones::of(false); }

QVariantMap AppearanceSheet::ownBubble() const { return bubbleOf(_look.decoration(tones(), true)); }
QVariantMap AppearanceSheet::otherBubble() const { return bubbleOf(_look.decoration(tones(), false)); }
QString AppearanceSheet::sender() const { return QStringLiteral("Анна Соколова"); }

double AppearanceSheet::systemTextScale(const QFont& font) {
  // A QFont has its size in points or in pixels, and the unused one reads -1. Both divisors stand
  // for scale 1, so 18 points or 24 pixels give 2.
  if (font.pointSizeF() > 0) return font.pointSizeF() / 9.0;
  if (font.pixelSize() > 0) return font.pixelSize() / 12.0;
  return 1;
}

void AppearanceSheet::setTextScale(double scale) {
  if (qFuzzyCompare(scale, _textScale)) return;
  const bool wasLarge = largeText();
  _textScale = scale;
  Q_EMIT layoutChanged();
  // The sections depend on the scale only through largeText(), which sets their column counts, so
  // they are rebuilt only when that flips.
  if (wasLarge != largeText()) Q_EMIT sectionsChanged();
}

void AppearanceSheet::setAvailableHeight(double height) {
  // qFuzzyCompare compares relative to the operands and is of no use near zero; adding 1 to both
  // sides makes a height of 0 comparable.
  if (qFuzzyCompare(height + 1, _availableHeight + 1)) return;
  _availableHeight = height;
  Q_EMIT layoutChanged();
}

QVariantList AppearanceSheet::sections() const {
  // Read once, so that all tiles of one build share the same palette.
  const Tones t = tones();
  const QColor selectedBorder = _look.accentColor(t);
  const bool large = largeText();
  // The common part of a tile. `value` is what the view hands back to chooseTile(), so it must be
  // in the form the matching setter expects.
  auto tile = [&](int value, const QString& label, bool selected, bool round, bool check) {
    QVariantMap m;
    m.insert(QStringLiteral("value"), value);
    m.insert(QStringLiteral("label"), label);
    m.insert(QStringLiteral("selected"), selected);
    m.insert(QStringLiteral("round"), round);
    // A selected tile gets the accent border. Otherwise a round swatch has a transparent one and
    // other tiles the divider colour.
    m.insert(QStringLiteral("border"), selected ? selectedBorder : round ? QColor(Qt::transparent) : t.divider);
    // A check only over captioned tiles: white on swatches, a badge elsewhere.
    m.insert(QStringLiteral("check"),
             selected && check ? (round ? QStringLiteral("white") : QStringLiteral("badge")) : QString());
    return m;
  };

  QVariantList accents;
  for (int i = 0; i < kAccentCount; ++i) {
    QVariantMap m = tile(i, accentName(i), _look.accent == i, true, true);
    m.insert(QStringLiteral("color"), screens::accentColor(i));
    accents.push_back(m);
  }
  QVariantList wallpapers;
  for (int i = 0; i < kWallpaperCount; ++i) {
    QVariantMap m = tile(i, wallpaperName(i), _look.wallpaper == i, false, true);
    // The tile carries the current accent along with its own index, so changing the accent also
    // changes the wallpaper tiles.
    m.insert(QStringLiteral("accent"), _look.accent);
    m.insert(QStringLiteral("kind"), i);
    wallpapers.push_back(m);
  }
  QVariantList shapes;
  for (BubbleShape s : {BubbleShape::classic, BubbleShape::round, BubbleShape::square}) {
    // Each tile is filled from a copy of the current look with only the shape replaced, so it
    // reflects the other choices without touching _look.
    Look tileLook = _look;
    tileLook.shape = s;
    QVariantMap m = tile(static_cast<int>(s), shapeInfo(s).label, _look.shape == s, false, true);
    m.insert(QStringLiteral("fill"), tileLook.bubble(t));
    m.insert(QStringLiteral("corners"), cornersOf(border(s, true)));
    shapes.push_back(m);
  }
  QVariantList sizes;
  for (int size : kSizes) {
    const bool selected = _look.textSize == size;
    // Here the value is the size itself, not an index. The number is shown as the tile's text, so
    // the label stays empty, and selection shows in the border and fill instead of a check.
    QVariantMap m = tile(size, QString(), selected, false, false);
    m.insert(QStringLiteral("text"), QString::number(size));
    m.insert(QStringLiteral("fill"), selected ? _look.bubble(t) : t.field);
    sizes.push_back(m);
  }
  auto section = [](const QString& title, int columns, const QString& kind, QVariantList tiles) {
    return QVariantMap{{QStringLiteral("title"), title},
                       {QStringLiteral("columns"), columns},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("tiles"), tiles}};
  };
  // Large text gets fewer columns for colours (3 instead of 5) and wallpapers (2 instead of 3),
  // leaving more width for captions. The kind strings must match those chooseTile() compares with.
  return {section(QStringLiteral("Цвет сообщений"), large ? 3 : 5, QStringLiteral("accent"), accents),
          section(QStringLiteral("Фон чата"), large ? 2 : 3, QStringLiteral("wallpaper"), wallpapers),
          section(QStringLiteral("Форма сообщений"), 3, QStringLiteral("shape"), shapes),
          section(QStringLiteral("Размер текста"), 4, QStringLiteral("size"), sizes)};
}

void AppearanceSheet::choose(Look look) {
  // Choosing the current option again stops here, so nothing is published.
  if (look == _look) return;
  _look = look;
  _publish();
}

void AppearanceSheet::chooseAccent(int index) {
  if (index < 0 || index >= kAccentCount) return;
  Look l = _look;
  l.accent = index;
  choose(l);
}

void AppearanceSheet::chooseWallpaper(int index) {
  if (index < 0 || index >= kWallpaperCount) return;
  Look l = _look;
  l.wallpaper = index;
  choose(l);
}

void AppearanceSheet::chooseShape(int index) {
  // The bound takes `square` as the highest shape value; a shape placed after it would be refused
  // here.
  if (index < 0 || index > static_cast<int>(BubbleShape::square)) return;
  Look l = _look;
  l.shape = static_cast<BubbleShape>(index);
  choose(l);
}

void AppearanceSheet::chooseTextSize(int size) {
  // Only sizes from kSizes pass: 15 is accepted, 16 is ignored.
  if (std::find(std::begin(kSizes), std::end(kSizes), size) == std::end(kSizes)) return;
  Look l = _look;
  l.textSize = size;
  choose(l);
}

// Maps a section's kind to its setter. An unknown kind changes nothing.
void AppearanceSheet::chooseTile(const QString& kind, int value) {
  if (kind == u"accent")
    chooseAccent(value);
  else if (kind == u"wallpaper")
    chooseWallpaper(value);
  else if (kind == u"shape")
    chooseShape(value);
  else if (kind == u"size")
    chooseTextSize(value);
}

// Goes through choose() like a tap, so the preview follows and the sheet stays open; the defaults
// still need apply() to be returned.
void AppearanceSheet::reset() { choose(Look{}); }

void AppearanceSheet::apply() { finish(QVariant::fromValue(_look)); }

QCoro::Task<std::optional<Look>> chooseLook(Navigator& navigator, Look look, AppAppearance* appearance) {
  defineSettingsRoutes(navigator);
  const std::optional<QVariant> answer =
      co_await navigator.push(QString::fromLatin1(kAppearanceRoute), new AppearanceSheet(look, appearance));
  // Empty when the route ended without a Look, which lets the caller tell a dismissed sheet from a
  // choice.
  co_return resultAs<Look>(answer);
}

}  // namespace pellix::screens
