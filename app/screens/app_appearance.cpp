/*
 * Turns the stored theme mode and the platform's palette into one light-or-dark answer, and takes
 * the tones and theme from it. The constructor reads both inputs and starts watching the
 * application's events. Later changes arrive through chooseTheme or a palette change and pass
 * through _refresh, which replaces the colours before it signals, so a slot reading them back gets
 * the new ones.
 */
#include "app_appearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace pellix::screens {

ThemeMode themeModeFromPreference(const QVariant& stored) {
  // A missing key gives an invalid QVariant, which is no QString and so ends as System.
  if (stored.typeId() != QMetaType::QString) return ThemeMode::System;
  const QString text = stored.toString();
  if (text == u"light") return ThemeMode::Light;
  if (text == u"dark") return ThemeMode::Dark;
  return ThemeMode::System;
}

const char* themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::Light:
      return "light";
    case ThemeMode::Dark:
      return "dark";
    case ThemeMode::System:
      break;
  }
  return "system";
}

bool platformDark() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QPalette p = QGuiApplication::palette();
  // A background of lightness 30 under text of 220 is dark; equal values count as light.
  return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

AppAppearance::AppAppearance(QSettings& preferences, QObject* parent)
    : QObject(parent),
      _preferences(&preferences),
      _mode(themeModeFromPreference(preferences.value(QStringLiteral("app.theme")))),
      _systemDark(platformDark()) {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  _refresh();
}

bool AppAppearance::dark() const { return _mode == ThemeMode::Dark || (_mode == ThemeMode::System && _systemDark); }

void AppAppearance::chooseTheme(int index) {
  // Dark is the last enumerator, so 0 to 2 pass while -1 and 3 stop before the cast.
  if (index < 0 || index > static_cast<int>(Mode::Dark)) return;
  chooseTheme(static_cast<Mode>(index));
}

void AppAppearance::chooseTheme(Mode mode) {
  if (_mode != mode) {
    _mode = mode;
    _refresh();
  }
  // Written even when the mode is unchanged, so picking System on an empty store still records it.
  _preferences->setValue(QStringLiteral("app.theme"), QString::fromLatin1(themeModeName(mode)));
}

void AppAppearance::setSystemDark(bool dark) {
  if (_systemDark == dark) return;
  _systemDark = dark;
  _refresh();
}

QColor AppAppearance::error() const { return dark() ? QColor(0xFF, 0xB4, 0xAB) : QColor(0xBA, 0x1A, 0x1A); }

bool AppAppearance::eventFilter(QObject* watched, QEvent* event) {
  // A filter on the application object sees the events of other objects too, hence the check on
  // `watched`.
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
    setSystemDark(platformDark());
  return QObject::eventFilter(watched, event);
}

void AppAppearance::_refresh() {
  _tones = Tones::of(dark());
  _theme = appTheme(dark());
  if (_modeGroup.update(_mode)) Q_EMIT modeChanged();
  if (_darkGroup.update(dark())) Q_EMIT themeChanged();
}

}  // namespace pellix::screens
