// The application's life cycle as the pages see it: resumed, inactive,
// hidden or paused, from the application state and the window's visibility.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

class LifeCycle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(pellix::screens::LifeCycle::State state READ state NOTIFY stateChanged)

 public:
  enum class State { Resumed, Inactive, Hidden, Paused };
  Q_ENUM(State)

  explicit LifeCycle(QObject* parent = nullptr);

  // Follows this window's visibility too (minimised or closed to the tray is hidden).
  void watch(QWindow* window);

  State state() const { return _state; }

  // The state from the two inputs: what the rules above give.
  static State derive(Qt::ApplicationState app, QWindow::Visibility visibility, bool hasWindow);

  // For tests and for the platform glue: set the state directly.
  void setState(State state);

 Q_SIGNALS:
  void stateChanged();
  // Entered `resumed` from any other state.
  void resumed();

 private:
  void _update();
  QPointer<QWindow> _window;
  State _state = State::Resumed;
};

using LifeState = LifeCycle::State;

}  // namespace pellix::screens
