// GoogleTest main with a QCoreApplication: the controllers need an event
// loop, never a window.
#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("pellix-lifecycle-test"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
