// pellix on Linux: one instance per user, the engine with the app module,
// the channels, the tray. Exit 0 after the window is gone and for every
// second instance; 1 when the app module or its window is missing, or
// when the user has no private runtime folder for the lock and the socket.
#include "core/single_instance.h"
#include "linux_host.h"
#include "scene_backend.h"
#include "single_instance.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  pellix::host::applySceneBackend();
  // Both names: without the maker's name every default preferences store
  // the app module opens reports an access error and keeps nothing.
  app.setOrganizationName(QStringLiteral("Pellix"));
  app.setApplicationName(QStringLiteral("Pellix"));
  app.setQuitOnLastWindowClosed(false);

  QStringList arguments = app.arguments().mid(1);
  std::vector<std::string> utf8;
  for (const QString& a : arguments) utf8.push_back(a.toStdString());
  const bool background = pellix::host::isBackgroundStart(utf8);

  const QString folder = pellix::host::SingleInstance::privateFolder();
  if (folder.isEmpty()) {
    std::fprintf(stderr,
                 "Pellix: нет личной папки для блокировки единственного экземпляра: задайте XDG_RUNTIME_DIR "
                 "(папка, доступная только вам, с правами 0700)\n");
    return 1;
  }
  std::unique_ptr<pellix::host::SingleInstance> instance = pellix::host::SingleInstance::ensure(folder, background);
  if (!instance) return 0;

  int rc = 1;
  {
    pellix::host::LinuxHost host(*instance, background);
    QString error;
    if (!host.createEngine(&error)) {
      std::fprintf(stderr, "Pellix: не удалось загрузить модуль приложения: %s\n", qPrintable(error));
      return 1;
    }
    if (!host.openWindow(arguments, &error)) {
      std::fprintf(stderr, "Pellix: не удалось открыть главное окно: %s\n", qPrintable(error));
      return 1;
    }
    rc = app.exec();
  }
  return rc;
}
