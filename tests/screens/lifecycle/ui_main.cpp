// GoogleTest main for the offscreen view tests of the life cycle: a GUI
// application on the offscreen platform.
#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("pellix-lifecycle-view-test"));
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
