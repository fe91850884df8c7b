// The application's life cycle as the pages see it: resumed, inactive,
// hidden or paused, from the application state and the window's visibility.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace pellix::screens {

enum class LifeState { resumed, inactive, hidden, paused };

class LifeCycle : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(int state READ stateIndex NOTIFY stateChanged)

 public:
  explicit LifeCycle(QObject* parent = nullptr);

  // Follows this window's visibility too (minimised or closed to the tray is hidden).
  void watch(QWindow* window);

  LifeState state() const { return _state; }
  int stateIndex() const { return static_cast<int>(_state); }

  // The state from the two inputs: what the rules above give.
  static LifeState derive(Qt::ApplicationState app, QWindow::Visibility visibility, bool hasWindow);

  // For tests and for the platform glue: set the state directly.
  void setState(LifeState state);

 Q_SIGNALS:
  void stateChanged();
  // Entered `resumed` from any other state.
  void resumed();

 private:
  void _update();
  QPointer<QWindow> _window;
  LifeState _state = LifeState::resumed;
};

}  // namespace pellix::screens
