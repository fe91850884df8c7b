/*
 * Turns a few small stored numbers into the colours, corner radii and labels the client draws
 * with. Fixed tables give the base values, and blend() derives the shades from them. A Look is
 * restored by load(), which checks what it reads and falls back in steps, and is written by save()
 * in the same item order. At drawing time decoration() combines it with the Tones of the current
 * mode, so one look gives different colours in dark and light.
 */
#include "look.h"

#include <QStringList>
#include <QVariant>

namespace pellix::screens {

namespace {

// fromRgba keeps the top byte as alpha; the plain QColor(QRgb) constructor would drop it.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

// The position is the stored accent number and also the index into the table of accentName(), so
// reordering the rows changes the colour of looks already saved.
const std::array<quint32, kAccentCount> kAccents = {0xFF3464EB, 0xFF15957F, 0xFF8662DB, 0xFFEE8757, 0xFFD84C83,
                                                    0xFF079BC2, 0xFF4D933F, 0xFF5856D6, 0xFFDC941C, 0xFF64748B};

// Empty text passes the loop and fails in toInt(), as does a number too large for int; both give 0
// with ok false.
int parseInt(const QString& text, bool* ok) {
  // Decimal digits only: "+3", " 3" or "3.0" are not a stored number.
  for (QChar c : text)
    if (!c.isDigit()) {
      *ok = false;
      return 0;
    }
  return text.toInt(ok);
}

}  // namespace

Tones Tones::of(bool dark) {
  Tones t;
  t.dark = dark;
  t.accent = argb(dark ? 0xFF92B7FF : 0xFF2759DE);
  t.divider = argb(dark ? 0xFF344462 : 0xFFDFE6F1);
  t.muted = argb(dark ? 0xFFB0C2DB : 0xFF566887);
  t.sheet = argb(dark ? 0xFF17243A : 0xFFFFFFFF);
  t.field = argb(dark ? 0xFF21314B : 0xFFF3F6FB);
  t.selected = argb(dark ? 0xFF273E66 : 0xFFEAF0FF);
  return t;
}

ThemeData appTheme(bool dark) {
  ThemeData d;
  d.dark = dark;
  d.seed = argb(0xFF2759DE);
  d.primary = argb(dark ? 0xFF92B7FF : 0xFF2759DE);
  d.surface = argb(dark ? 0xFF17243A : 0xFFFFFFFF);
  d.onSurface = argb(dark ? 0xFFFFFFFF : 0xFF16233D);
  d.buttonFill = argb(0xFF2759DE);
  d.buttonText = argb(0xFFFFFFFF);
  return d;
}

QColor blend(const QColor& a, const QColor& b, double t) {
  auto mix = [t](int x, int y) { return qRound(x + (y - x) * t); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

QColor accentColor(int index) { return argb(kAccents[static_cast<size_t>(qBound(0, index, kAccentCount - 1))]); }

QString accentName(int index) {
  static const std::array<QString, kAccentCount> names = {
      QStringLiteral("Синий"),  QStringLiteral("Мята"),  QStringLiteral("Сирень"), QStringLiteral("Персик"),
      QStringLiteral("Роза"),   QStringLiteral("Океан"), QStringLiteral("Хвоя"),   QStringLiteral("Ирис"),
      QStringLiteral("Янтарь"), QStringLiteral("Графит")};
  return names[static_cast<size_t>(qBound(0, index, kAccentCount - 1))];
}

QString wallpaperName(int index) {
  static const std::array<QString, kWallpaperCount> names = {QStringLiteral("Однотонный"), QStringLiteral("Градиент"),
                                                             QStringLiteral("Узор"),       QStringLiteral("Волны"),
                                                             QStringLiteral("Горы"),       QStringLiteral("Космос")};
  return names[static_cast<size_t>(qBound(0, index, kWallpaperCount - 1))];
}

// The enum value is the index, so the rows must stay in the order of BubbleShape. The table is
// static, which keeps the returned reference valid after the call.
const BubbleShapeInfo& shapeInfo(BubbleShape shape) {
  static const std::array<BubbleShapeInfo, 3> infos = {{
      {BubbleShape::classic, "classic", QStringLiteral("Классика"), 18, 5},
      {BubbleShape::round, "round", QStringLiteral("Мягкие"), 23, 23},
      {BubbleShape::square, "square", QStringLiteral("Строгие"), 7, 7},
  }};
  return infos[static_cast<size_t>(shape)];
}

std::optional<BubbleShape> shapeFromName(const QString& member) {
  for (BubbleShape s : {BubbleShape::classic, BubbleShape::round, BubbleShape::square})
    if (member == QLatin1String(shapeInfo(s).member)) return s;
  return std::nullopt;
}

// Classic has 18 and 5, so an own bubble gets 18, 5, 18, 18 and another's gets 5, 18, 18, 18.
Corners border(BubbleShape shape, bool own) {
  const BubbleShapeInfo& i = shapeInfo(shape);
  return Corners{own ? i.first : i.second, own ? i.second : i.first, i.first, i.first};
}

Look Look::load(const QSettings& preferences) {
  const QVariant v2 = preferences.value(QStringLiteral("chat.look.v2"));
  if (v2.typeId() == QMetaType::QStringList || v2.typeId() == QMetaType::QVariantList) {
    const QStringList items = v2.toStringList();
    if (items.size() == 4) {
      bool ok1 = false, ok2 = false, ok4 = false;
      const int accent = parseInt(items[0], &ok1);
      const int wallpaper = parseInt(items[1], &ok2);
      const auto shape = shapeFromName(items[2]);
      const int size = parseInt(items[3], &ok4);
      // One bad item rejects the whole list, and the older key is tried next. The limits match
      // kAccentCount and kWallpaperCount but are written out, so a longer table needs a change
      // here too.
      if (ok1 && ok2 && ok4 && shape && accent >= 0 && accent <= 9 && wallpaper >= 0 && wallpaper <= 5 &&
          (size == 13 || size == 15 || size == 17 || size == 19))
        return Look{accent, wallpaper, size, *shape};
    }
  }
  const QVariant old = preferences.value(QStringLiteral("chat.look"));
  bool ok = false;
  const int value = old.typeId() == QMetaType::QString ? parseInt(old.toString(), &ok)
                    : old.typeId() == QMetaType::Int || old.typeId() == QMetaType::LongLong ? (ok = true, old.toInt())
                                                                                            : 0;
  // The older number packs four accents and three wallpapers: 7 gives accent 3 (7 % 4) and
  // wallpaper 1 (7 / 4).
  if (ok && value >= 0 && value <= 11) return Look{value % 4, value / 4, 15, BubbleShape::classic};
  return Look{};
}

bool Look::save(QSettings& preferences) const {
  preferences.setValue(QStringLiteral("chat.look.v2"),
                       QStringList{QString::number(accent), QString::number(wallpaper),
                                   QLatin1String(shapeInfo(shape).member), QString::number(textSize)});
  // sync() writes now, so that status() can report a failure of this write.
  preferences.sync();
  return preferences.status() == QSettings::NoError;
}

// The screens:: prefix is needed because this method hides the free function of the same name.
// Accent 0 in dark mode goes from 52, 100, 235 to 158, 181, 245.
QColor Look::accentColor(const Tones& tones) const {
  const QColor p = screens::accentColor(accent);
  return tones.dark ? blend(p, Qt::white, 0.52) : blend(p, Qt::black, 0.32);
}

QColor Look::bubble(const Tones& tones) const {
  return blend(tones.sheet, screens::accentColor(accent), tones.dark ? 0.35 : 0.16);
}

QColor Look::buttonColor() const { return blend(screens::accentColor(accent), Qt::black, 0.28); }

Decoration Look::decoration(const Tones& tones, bool own, bool marked) const {
  Decoration d;
  d.fill = own ? bubble(tones) : tones.sheet;
  // A mark wins over ownership, so a marked own bubble gets a visible border too.
  d.border = marked ? tones.accent : own ? QColor(Qt::transparent) : tones.divider;
  d.corners = border(shape, own);
  return d;
}

}  // namespace pellix::screens
