// The appearance the screen pictures are taken in: a theme, and the icon font
// where it is installed.
#pragma once

#include "app_appearance.h"
#include "harness/window.h"

#include <QSettings>

#include <memory>

namespace pellix::screens::testing {

inline std::unique_ptr<AppAppearance> shotAppearance(QSettings& prefs, ThemeMode theme = ThemeMode::Light) {
  auto appearance = std::make_unique<AppAppearance>(prefs);
  appearance->chooseTheme(theme);
  appearance->setIconFont(iconFont());
  return appearance;
}

}  // namespace pellix::screens::testing
