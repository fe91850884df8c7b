/*
 * Decides when a list needs its next page and runs the owner's action for it. update() and the
 * scroll, overscroll, wheel and metrics events lead to check(), which queues a single zero-delay
 * timer. When it fires, _endOfList() tests the stored geometry, the scroll flag and the last
 * requested count. The geometry setters only store and signal, so they start no check themselves.
 */
#include "lazy_scroll.h"

namespace pellix::screens {

LazyScroll::LazyScroll(QObject* parent) : QObject(parent) {}

void LazyScroll::update(int count, std::function<void()> nextPage, QVariant resetKey, bool userScrollOnly,
                        bool routeCurrent) {
  const bool pagingBefore = paging();
  // A new key stands for another list: the same count may be requested again, and an earlier
  // scroll no longer counts.
  if (resetKey != _resetKey) {
    _requestedAt.reset();
    _scrolledTowardEnd = false;
  }
  _count = count;
  _nextPage = std::move(nextPage);
  _resetKey = std::move(resetKey);
  _userScrollOnly = userScrollOnly;
  _routeCurrent = routeCurrent;
  if (pagingBefore != paging()) Q_EMIT changed();
  check(false);
}

void LazyScroll::restart() {
  _requestedAt.reset();
  _scrolledTowardEnd = false;
  _checkPending = false;
  _resetKey = QVariant();
  // A timer already queued still fires, but it holds the old epoch and does nothing; with
  // _checkPending cleared, a new check can be queued meanwhile.
  ++_epoch;
}

void LazyScroll::check(bool scrolling) {
  if (!_nextPage || !_routeCurrent) return;
  // Recorded before the pending test, so a scroll still reaches a check that is already queued.
  if (scrolling) _scrolledTowardEnd = true;
  if (_checkPending) return;
  _checkPending = true;
  QTimer::singleShot(0, this, [this, epoch = _epoch] {
    if (epoch == _epoch) _endOfList();
  });
}

void LazyScroll::wheel(double delta, bool up) {
  if (!_attached) return;
  const bool towardEnd = up ? delta < 0 : delta > 0;
  if (!towardEnd) return;
  _requestedAt.reset();
  check(true);
}

void LazyScroll::_endOfList() {
  _checkPending = false;
  // Taken and cleared before the tests, so a scroll serves one check even if that check ends
  // early.
  const bool scrolled = _scrolledTowardEnd;
  _scrolledTowardEnd = false;
  if (!_routeCurrent || !_nextPage) return;
  if (!_attached || _maxExtent < 0) return;
  if (_viewport <= 0) return;
  if (_extentAfter > kAhead) return;
  if (_requestedAt == _count) return;
  if (!scrolled) {
    if (_userScrollOnly) return;
    // Without a scroll, only a list that barely overflows loads more: a _maxExtent of 40 passes,
    // while 300 waits for the user even with 150 left.
    if (_maxExtent > kFooter) return;
  }
  // Stored before the action, which may call update() with a new key and so reset it; storing
  // afterwards would undo that reset.
  _requestedAt = _count;
  // The action may rebuild the pane and replace itself; run a copy.
  const std::function<void()> action = _nextPage;
  action();
  Q_EMIT requested();
}

void LazyScroll::setAttached(bool v) {
  if (_attached == v) return;
  _attached = v;
  Q_EMIT geometryChanged();
}
void LazyScroll::setViewportExtent(double v) {
  if (_viewport == v) return;
  _viewport = v;
  Q_EMIT geometryChanged();
}
void LazyScroll::setMaxExtent(double v) {
  if (_maxExtent == v) return;
  _maxExtent = v;
  Q_EMIT geometryChanged();
}
void LazyScroll::setExtentAfter(double v) {
  if (_extentAfter == v) return;
  _extentAfter = v;
  Q_EMIT geometryChanged();
}
void LazyScroll::setGeometry(double viewport, double maxExtent, double extentAfter) {
  _attached = true;
  _viewport = viewport;
  _maxExtent = maxExtent;
  _extentAfter = extentAfter;
  Q_EMIT geometryChanged();
}

PageStatusKind pageStatusKind(bool loading, bool retry, bool hasText) {
  if (loading) return PageStatusKind::loading;
  if (retry) return PageStatusKind::retry;
  if (hasText) return PageStatusKind::text;
  return PageStatusKind::empty;
}

QString pageRetryLabel() { return QString::fromUtf8("Не удалось загрузить · Повторить"); }

}  // namespace pellix::screens
