// The theme mode in force and the palette it gives, handed down from the
// root view to every screen. `chooseTheme` changes the mode and stores it.
#pragma once

#include "core/property_group.h"
#include "look.h"

#include <QColor>
#include <QObject>
#include <QSettings>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

class AppAppearance : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(pellix::screens::AppAppearance::Mode mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(bool dark READ dark NOTIFY themeChanged)
  // Tones
  Q_PROPERTY(QColor accent READ accent NOTIFY themeChanged)
  Q_PROPERTY(QColor divider READ divider NOTIFY themeChanged)
  Q_PROPERTY(QColor muted READ muted NOTIFY themeChanged)
  Q_PROPERTY(QColor sheet READ sheet NOTIFY themeChanged)
  Q_PROPERTY(QColor field READ field NOTIFY themeChanged)
  Q_PROPERTY(QColor selected READ selected NOTIFY themeChanged)
  // The theme of the brightness in force
  Q_PROPERTY(QColor primary READ primary NOTIFY themeChanged)
  Q_PROPERTY(QColor surface READ surface NOTIFY themeChanged)
  Q_PROPERTY(QColor onSurface READ onSurface NOTIFY themeChanged)
  Q_PROPERTY(QColor buttonFill READ buttonFill CONSTANT)
  Q_PROPERTY(QColor error READ error NOTIFY themeChanged)
  Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
  Q_PROPERTY(int buttonTextSize READ buttonTextSize CONSTANT)
  Q_PROPERTY(int buttonMinHeight READ buttonMinHeight CONSTANT)
  Q_PROPERTY(QString iconFont READ iconFont CONSTANT)

 public:
  // The theme mode, in the order the theme setting lists them.
  enum class Mode { System, Light, Dark };
  Q_ENUM(Mode)

  // Reads "app.theme" once. `systemDark` overrides the platform's answer (tests).
  explicit AppAppearance(QSettings& preferences, QObject* parent = nullptr);

  Mode mode() const { return _mode; }
  bool dark() const;
  const Tones& tones() const { return _tones; }

  // Sets the mode and stores its name under "app.theme"; a failed write is ignored.
  void chooseTheme(Mode mode);
  // The theme setting's rows, by index of Mode; others are ignored.
  Q_INVOKABLE void chooseTheme(int index);

  // What the platform says about light or dark; re-read on palette changes.
  void setSystemDark(bool dark);
  bool systemDark() const { return _systemDark; }

  QColor accent() const { return _tones.accent; }
  QColor divider() const { return _tones.divider; }
  QColor muted() const { return _tones.muted; }
  QColor sheet() const { return _tones.sheet; }
  QColor field() const { return _tones.field; }
  QColor selected() const { return _tones.selected; }
  QColor primary() const { return _theme.primary; }
  QColor surface() const { return _theme.surface; }
  QColor onSurface() const { return _theme.onSurface; }
  QColor buttonFill() const { return _theme.buttonFill; }
  QColor error() const;
  int buttonRadius() const { return _theme.buttonRadius; }
  int buttonTextSize() const { return _theme.buttonTextSize; }
  int buttonMinHeight() const { return _theme.buttonMinHeight; }
  // The family of the icon font, empty when it could not be loaded.
  QString iconFont() const { return _iconFont; }
  void setIconFont(QString family) { _iconFont = std::move(family); }

 Q_SIGNALS:
  void modeChanged();
  // Light or dark flipped: every tone and colour with it.
  void themeChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Re-reads the tones and emits what moved.
  void _refresh();

  QSettings* _preferences;
  Mode _mode;
  bool _systemDark = false;
  Tones _tones;
  ThemeData _theme;
  QString _iconFont;
  PropertyGroup<Mode> _modeGroup;
  PropertyGroup<bool> _darkGroup;
};

using ThemeMode = AppAppearance::Mode;

// "light" and "dark" give their modes; anything else, or nothing, is system.
ThemeMode themeModeFromPreference(const QVariant& stored);
const char* themeModeName(ThemeMode mode);

// The platform's palette is dark.
bool platformDark();

}  // namespace pellix::screens
