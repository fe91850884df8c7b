/*
 * Brings up the UI side in two steps. Creation loads the module, resolves its entry and only then
 * builds the message bus and the Qt Quick engine; running passes both to the entry and picks the
 * window from the root objects it left behind. Channels the host wants in place for the entry
 * belong between the two steps.
 */
#include "engine_start.h"

#include "app_entry.h"

#include <QDir>
#include <QQuickWindow>

#include <vector>

namespace pellix::engine {

std::unique_ptr<Engine> Engine::create(const QString& moduleDir, QString* error) {
  std::unique_ptr<Engine> e(new Engine);
  // The name has no prefix or suffix; QLibrary tries the ones the platform uses.
  e->module_.setFileName(QDir(moduleDir).filePath(QStringLiteral("pellixapp")));
  if (!e->module_.load()) {
    *error = QStringLiteral("the app module %1 could not be loaded: %2")
                 .arg(e->module_.fileName(), e->module_.errorString());
    return nullptr;
  }
  e->entry_ = reinterpret_cast<void*>(e->module_.resolve(PELLIX_APP_ENTRY_NAME));
  if (!e->entry_) {
    *error = QStringLiteral("the app module %1 has no entry %2")
                 .arg(e->module_.fileName(), QStringLiteral(PELLIX_APP_ENTRY_NAME));
    return nullptr;
  }
  e->bus_ = std::make_unique<MessageBus>();
  e->qml_ = std::make_unique<QQmlApplicationEngine>();
  return e;
}

Engine::~Engine() {
  // The QML objects may still hold channels on the app's end: they go first.
  qml_.reset();
  bus_.reset();
  // The module stays mapped: objects it made may outlive us until exit.
}

QQuickWindow* Engine::run(const QStringList& arguments, QString* error) {
  // Owns the bytes that argv points into, so it must live until the entry returns.
  std::vector<QByteArray> utf8;
  utf8.reserve(arguments.size());
  for (const QString& a : arguments) utf8.push_back(a.toUtf8());
  std::vector<const char*> argv;
  for (const QByteArray& a : utf8) argv.push_back(a.constData());
  // The closing null is not counted in argc: two arguments give argc 2 and three pointers.
  argv.push_back(nullptr);

  PellixAppStart start{PELLIX_APP_ABI, qml_.get(), &bus_->app(), static_cast<int>(utf8.size()), argv.data()};
  int rc = reinterpret_cast<PellixAppEntry>(entry_)(&start);
  if (rc != 0) {
    *error = QStringLiteral("the app module's entry failed (%1)").arg(rc);
    return nullptr;
  }
  const QList<QObject*> roots = qml_->rootObjects();
  QQuickWindow* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (!window) *error = QStringLiteral("the app module made no window");
  return window;
}

}  // namespace pellix::engine
