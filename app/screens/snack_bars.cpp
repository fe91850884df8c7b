/*
 * Moves notices from a waiting queue into the one current slot that the view reads. A notice
 * becomes current only in _next, which stops the old timer first, so the time of a replaced notice
 * cannot cut its successor short.
 */
#include "snack_bars.h"

namespace pellix::screens {

SnackBars::SnackBars(QObject* parent) : QObject(parent) {
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &SnackBars::dismiss);
}

void SnackBars::show(Notice notice, bool replace) {
  if (replace) {
    _waiting.clear();
    _current.reset();
  }
  _waiting.push_back(std::move(notice));
  if (!_current) _next();
}

void SnackBars::dismiss() {
  if (!_current) return;
  _timer.stop();
  _current.reset();
  _next();
}

void SnackBars::trigger() {
  if (!_current) return;
  // Taken out before dismiss destroys the notice, and run last, so the action may itself show a
  // new one.
  auto action = std::move(_current->onAction);
  dismiss();
  if (action) action();
}

void SnackBars::clear() {
  _waiting.clear();
  _timer.stop();
  _current.reset();
  Q_EMIT changed();
}

void SnackBars::_next() {
  _timer.stop();
  if (!_waiting.empty()) {
    _current = std::move(_waiting.front());
    _waiting.pop_front();
    // A notice with an action stays until it is used or dismissed.
    if (_current->action.isEmpty()) _timer.start(_current->milliseconds);
  }
  Q_EMIT changed();
}

}  // namespace pellix::screens
