// Screenshots of the offscreen windows, for a person to look at.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQuickWindow>
#include <QString>
#include <gtest/gtest.h>

namespace pellix::screens::testing {

// Grabs the window and writes it to `file` (its folder is made).
inline QImage saveShot(QQuickWindow* window, const QString& file) {
  QDir().mkpath(QFileInfo(file).absolutePath());
  const QImage image = window->grabWindow();
  EXPECT_FALSE(image.isNull()) << file.toStdString();
  if (!image.isNull()) {
    EXPECT_TRUE(image.save(file)) << file.toStdString();
  }
  return image;
}

}  // namespace pellix::screens::testing
