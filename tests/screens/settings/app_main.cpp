// GoogleTest main for the app-level settings test: a GUI application on the
// offscreen platform, the app's preferences in Qt's test location.
#include <QGuiApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  // Without an organisation name Qt marks every default preferences store
  // with an access error from the start, and no store could count as written.
  app.setOrganizationName(QStringLiteral("pellix-test"));
  app.setApplicationName(QStringLiteral("pellix-settings-app-test"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
