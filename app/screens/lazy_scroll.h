// The paging wrapper of a long list: asks its owner for the next page once
// the user is near the end of what is loaded, and keeps asking while the
// loaded items do not fill the viewport. The owning pane sets its fields on
// every rebuild (`update`); the view feeds it the list's geometry and its
// scroll, drag, overscroll and wheel events, and never waits for it.
//
// A request is made at most once per value of `count`; a drag start, a
// wheel turn toward the end or a new `resetKey` forget the last request.
// Checks run once per turn of the event loop, after the view's bindings
// have settled (the "next frame").
#pragma once

#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace pellix::screens {

class LazyScroll : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by a pane")
  // Geometry of the list, bound by the view.
  Q_PROPERTY(bool attached READ attached WRITE setAttached NOTIFY geometryChanged)
  Q_PROPERTY(double viewportExtent READ viewportExtent WRITE setViewportExtent NOTIFY geometryChanged)
  Q_PROPERTY(double maxExtent READ maxExtent WRITE setMaxExtent NOTIFY geometryChanged)
  Q_PROPERTY(double extentAfter READ extentAfter WRITE setExtentAfter NOTIFY geometryChanged)
  Q_PROPERTY(bool paging READ paging NOTIFY changed)

 public:
  // Within this distance of the end a page is asked for.
  static constexpr double kAhead = 200;
  // Content overflowing the viewport by no more than the footer keeps loading.
  static constexpr double kFooter = 48;

  explicit LazyScroll(QObject* parent = nullptr);

  // The pane's fields of one build; `nextPage` empty means nothing to load
  // now. Then checks (not scrolling), as every build does.
  void update(int count, std::function<void()> nextPage, QVariant resetKey, bool userScrollOnly,
              bool routeCurrent = true);
  // Starts afresh, as a new wrapper would (the pane switched tabs).
  void restart();

  // Schedules one end-of-list check; `scrolling` remembers a scroll toward the end.
  void check(bool scrolling = false);

  // View events. The content or the viewport changed size.
  Q_INVOKABLE void metricsChanged() { check(false); }
  // The user started a drag.
  Q_INVOKABLE void dragStarted() { _requestedAt.reset(); }
  // The position moved by `towardEnd` (positive: toward the end).
  Q_INVOKABLE void scrolled(double towardEnd) {
    if (towardEnd > 0) check(true);
  }
  // Pulled past the end by `amount`.
  Q_INVOKABLE void overscrolled(double amount) {
    if (amount > 0) check(true);
  }
  // A wheel turn; `delta` positive scrolls down the screen. In a reversed
  // list (`up`) the end lies at the top.
  Q_INVOKABLE void wheel(double delta, bool up);

  bool attached() const { return _attached; }
  double viewportExtent() const { return _viewport; }
  double maxExtent() const { return _maxExtent; }
  double extentAfter() const { return _extentAfter; }
  void setAttached(bool v);
  void setViewportExtent(double v);
  void setMaxExtent(double v);
  void setExtentAfter(double v);
  // One geometry at once (tests and views that measure themselves).
  void setGeometry(double viewport, double maxExtent, double extentAfter);

  bool paging() const { return static_cast<bool>(_nextPage); }
  int count() const { return _count; }
  std::optional<int> requestedAt() const { return _requestedAt; }
  bool checkPending() const { return _checkPending; }

 Q_SIGNALS:
  void changed();
  void geometryChanged();
  // A page was asked for (after the owner's action ran).
  void requested();

 private:
  void _endOfList();

  int _count = 0;
  std::function<void()> _nextPage;
  QVariant _resetKey;
  bool _userScrollOnly = false;
  bool _routeCurrent = true;

  bool _attached = false;
  double _viewport = 0;
  double _maxExtent = -1;  // not known yet
  double _extentAfter = 0;

  std::optional<int> _requestedAt;
  bool _checkPending = false;
  bool _scrolledTowardEnd = false;
  quint64 _epoch = 0;  // a restart voids the pending check
};

// What a paging footer shows: a loading bar, a retry button, a hint, or nothing.
enum class PageStatusKind { loading, retry, text, empty };
PageStatusKind pageStatusKind(bool loading, bool retry, bool hasText);
// The label of the footer's retry button.
QString pageRetryLabel();

}  // namespace pellix::screens
