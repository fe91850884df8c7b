// GoogleTest main for the offscreen view tests.
#include <QGuiApplication>
#include <QQuickStyle>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QGuiApplication is built, so the variable has to be set
  // before that; a platform the caller already chose is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("pellix-menu-ui-test"));
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
