// The theme mode in force and the palette it gives, handed down from the
// root view to every screen. `chooseTheme` changes the mode and stores it.
#pragma once

#include "look.h"

#include <QColor>
#include <QObject>
#include <QSettings>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

enum class ThemeMode { system, light, dark };

// "light" and "dark" give their modes; anything else, or nothing, is system.
ThemeMode themeModeFromPreference(const QVariant& stored);
const char* themeModeName(ThemeMode mode);

class AppAppearance : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  // 0 system, 1 light, 2 dark
  Q_PROPERTY(int mode READ modeIndex NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  // Tones
  Q_PROPERTY(QColor accent READ accent NOTIFY changed)
  Q_PROPERTY(QColor divider READ divider NOTIFY changed)
  Q_PROPERTY(QColor muted READ muted NOTIFY changed)
  Q_PROPERTY(QColor sheet READ sheet NOTIFY changed)
  Q_PROPERTY(QColor field READ field NOTIFY changed)
  Q_PROPERTY(QColor selected READ selected NOTIFY changed)
  // The theme of the brightness in force
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)
  Q_PROPERTY(QColor surface READ surface NOTIFY changed)
  Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
  Q_PROPERTY(QColor buttonFill READ buttonFill CONSTANT)
  Q_PROPERTY(QColor error READ error NOTIFY changed)
  Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
  Q_PROPERTY(int buttonTextSize READ buttonTextSize CONSTANT)
  Q_PROPERTY(int buttonMinHeight READ buttonMinHeight CONSTANT)
  Q_PROPERTY(QString iconFont READ iconFont CONSTANT)

 public:
  // Reads "app.theme" once. `systemDark` overrides the platform's answer (tests).
  explicit AppAppearance(QSettings& preferences, QObject* parent = nullptr);

  ThemeMode mode() const { return _mode; }
  int modeIndex() const { return static_cast<int>(_mode); }
  bool dark() const;
  const Tones& tones() const { return _tones; }

  // Sets the mode and stores its name under "app.theme"; a failed write is ignored.
  Q_INVOKABLE void chooseTheme(int mode);
  void chooseTheme(ThemeMode mode);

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
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _refresh();

  QSettings* _preferences;
  ThemeMode _mode;
  bool _systemDark = false;
  Tones _tones;
  ThemeData _theme;
  QString _iconFont;
};

// The platform's palette is dark.
bool platformDark();

}  // namespace pellix::screens
