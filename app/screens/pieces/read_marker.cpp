/*
 * Paces read requests with two single-shot timers and a flag for the request in flight. A reported
 * change restarts the debounce through scheduleRead(); at its end readVisible() asks the view for
 * its geometry, collects the seen ids and passes them to _send(). When the request ends, _send()
 * calls scheduleRead() again, and canRead() holds the next pass back while a retry is pending.
 */
#include "read_marker.h"

#include "core/fault.h"
#include "core/live_chats.h"

namespace pellix::screens {

bool bubbleSeen(double top, double height, double viewport) {
  // Both edges are clamped to the viewport, and their distance is the visible height. With height
  // 100 and viewport 400, a top of -40 shows 60 and counts, while -50 shows 50 and doesn't. A
  // bubble 1000 high needs 240 there.
  const double shown = qBound(0.0, top + height, viewport) - qBound(0.0, top, viewport);
  // A small tolerance so that exactly 60 % counts despite rounding.
  return shown + 1e-9 >= 0.6 * qBound(0.0, height, viewport);
}

ReadMarker::ReadMarker(LiveChats& live, ConversationPtr conversation, Read read, QObject* parent)
    : QObject(parent), _live(&live), _conversation(std::move(conversation)), _read(std::move(read)) {
  _readTimer.setSingleShot(true);
  _readTimer.setInterval(kDebounceMs);
  connect(&_readTimer, &QTimer::timeout, this, &ReadMarker::readVisible);
  _retryTimer.setSingleShot(true);
  connect(&_retryTimer, &QTimer::timeout, this, &ReadMarker::scheduleRead);
}

void ReadMarker::setConditions(Conditions conditions) {
  _conditions = conditions;
  scheduleRead();
}

bool ReadMarker::canRead() const {
  const Conditions& c = _conditions;
  return c.visible && c.routeCurrent && !c.locked && c.resumed && !c.searching && _live && !_live->expired() &&
         !_live->offline() && !_retryTimer.isActive() && !_reading;
}

void ReadMarker::scheduleRead() {
  _readTimer.stop();
  if (canRead()) _readTimer.start();
}

void ReadMarker::fireRetry() {
  if (!_retryTimer.isActive()) return;
  _retryTimer.stop();
  scheduleRead();
}

bool ReadMarker::_markerApplies(qint64 id) const {
  // A marker from another focus generation simply stops matching, without being cleared. A marker
  // at 120 holds back 120 and 121 but not 119.
  return _markerGeneration && _live && *_markerGeneration == _live->focusGeneration() && _markerId && id >= *_markerId;
}

void ReadMarker::readVisible() {
  if (!canRead() || !_geometry) return;
  const Geometry g = _geometry();
  if (!g.attached || g.scrolling || g.viewport < 1) return;

  QSet<qint64> seen;
  for (auto it = g.bubbles.cbegin(); it != g.bubbles.cend(); ++it) {
    if (_markerApplies(it.key())) continue;
    const std::optional<Box>& box = it.value();
    if (!box || box->height < 1) continue;
    if (bubbleSeen(box->top, box->height, g.viewport)) seen.insert(it.key());
  }
  bool unreadSeen = false;
  // One unread entry among the seen ones is enough to send, and the request then carries all the
  // seen ids.
  for (const Entry& e : _live->entriesFor(_conversation))
    if (e.unreadFlag && seen.contains(e.id)) {
      unreadSeen = true;
      break;
    }
  if (!unreadSeen) return;
  // Set before the call, because the coroutine runs at once up to its first wait.
  _reading = true;
  _send(std::move(seen));
}

QCoro::Task<> ReadMarker::_send(QSet<qint64> ids) {
  QPointer<ReadMarker> self(this);
  std::optional<Fault> failure;
  bool failed = false;
  try {
    co_await _read(_conversation, std::move(ids));
  } catch (const Fault& fault) {
    failed = true;
    failure = fault;
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  // The retry timer starts before _reading is cleared, so the scheduleRead() below finds it active
  // and starts no debounce. An exception that isn't a Fault leaves failure empty, which gets the 8
  // s delay.
  if (failed) self->_retryTimer.start(failure == Fault::rate ? kRateRetryMs : kRetryMs);
  self->_reading = false;
  self->scheduleRead();
}

void ReadMarker::markUnreadFrom(qint64 id) {
  _previousGeneration = _markerGeneration;
  _previousId = _markerId;
  _markerGeneration = _live ? std::optional<quint64>(_live->focusGeneration()) : std::nullopt;
  _markerId = id;
}

void ReadMarker::unreadFailed() {
  _markerId = _previousId;
  if (!_previousId) _markerGeneration.reset();
  scheduleRead();
}

}  // namespace pellix::screens
