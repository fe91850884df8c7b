// Starts the UI engine for the host: the Qt Quick engine, the messenger, and
// the app module loaded from beside the executable.
#pragma once

#include "messenger.h"

#include <QLibrary>
#include <QQmlApplicationEngine>
#include <QString>
#include <QStringList>

#include <memory>

class QQuickWindow;

namespace pellix::engine {

class Engine {
 public:
  // Creates the Qt Quick engine and the messenger and loads the app module
  // `moduleDir`/pellixapp; nullptr with `error` set when the module is
  // missing or lacks the entry. Needs a QGuiApplication.
  static std::unique_ptr<Engine> create(const QString& moduleDir, QString* error);
  ~Engine();

  // The host's end of the messenger: install channels here before run().
  Messenger& messenger() { return bus_->host(); }
  QQmlApplicationEngine& qml() { return *qml_; }

  // Runs the app module's entry with the arguments after the program name.
  // Returns the root window, or nullptr with `error` set.
  QQuickWindow* run(const QStringList& arguments, QString* error);

 private:
  Engine() = default;
  std::unique_ptr<MessageBus> bus_;
  std::unique_ptr<QQmlApplicationEngine> qml_;
  QLibrary module_;
  void* entry_ = nullptr;
};

}  // namespace pellix::engine
