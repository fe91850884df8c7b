/*
 * Merges the application state and the watched window's visibility into one state. Signals from
 * both sources run _update(), which asks derive() and hands the answer to setState(), where
 * repeats are dropped. A state set by hand therefore lasts only until a later signal derives a
 * different one.
 */
#include "life_cycle.h"

#include <QGuiApplication>

namespace pellix::screens {

LifeCycle::LifeCycle(QObject* parent) : QObject(parent) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, &LifeCycle::_update);
}

void LifeCycle::watch(QWindow* window) {
  // The earlier window must stop driving the state. A null window is allowed and leaves the
  // decision to the application state alone.
  if (_window) disconnect(_window, nullptr, this, nullptr);
  _window = window;
  if (window) connect(window, &QWindow::visibilityChanged, this, &LifeCycle::_update);
  _update();
}

LifeState LifeCycle::derive(Qt::ApplicationState app, QWindow::Visibility visibility, bool hasWindow) {
  // A window closed to the tray or minimised is hidden, not paused: the
  // session keeps running there (only a suspended app is paused).
  if (hasWindow && (visibility == QWindow::Hidden || visibility == QWindow::Minimized)) return LifeState::Hidden;
  switch (app) {
    case Qt::ApplicationActive:
      return LifeState::Resumed;
    case Qt::ApplicationInactive:
      return LifeState::Inactive;
    case Qt::ApplicationHidden:
      return LifeState::Hidden;
    case Qt::ApplicationSuspended:
      return LifeState::Paused;
  }
  return LifeState::Inactive;
}

void LifeCycle::_update() {
  const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  // Without a window the Hidden passed here has no effect, because derive() reads the visibility
  // only when hasWindow is true.
  setState(derive(QGuiApplication::applicationState(), _window ? _window->visibility() : QWindow::Hidden,
                  _window != nullptr));
}

void LifeCycle::setState(LifeState state) {
  if (_state == state) return;
  const bool wasResumed = _state == LifeState::Resumed;
  // Stored before the signals, so slots already read the new state; stateChanged() goes out ahead
  // of resumed().
  _state = state;
  Q_EMIT stateChanged();
  if (!wasResumed && state == LifeState::Resumed) Q_EMIT resumed();
}

}  // namespace pellix::screens
