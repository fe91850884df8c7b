// When the thread view marks messages read: 500 ms after the last scroll,
// layout or life-cycle change, for the bubbles at least 60 % on screen (or
// covering 60 % of a shorter viewport), one request at a time, retried after
// 8 s (35 s after a rate limit). The unread marker keeps a message the user
// marked unread, and every newer one, from being read again until the
// conversation is opened anew.
//
// The view reports its conditions and geometry; the request itself goes to
// `read` (the message actions' readVisible).
#pragma once

#include "core/conversation.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pellix {
class LiveChats;
}

namespace pellix::screens {

// The on-screen share of a bubble that counts as seen.
bool bubbleSeen(double top, double height, double viewport);

class ReadMarker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the thread view")

 public:
  using Read = std::function<QCoro::Task<>(ConversationPtr conversation, QSet<qint64> ids)>;

  static constexpr int kDebounceMs = 500;
  static constexpr int kRetryMs = 8000;
  static constexpr int kRateRetryMs = 35000;

  // The hub must outlive the marker.
  ReadMarker(LiveChats& live, ConversationPtr conversation, Read read, QObject* parent = nullptr);

  // Conditions of the view: mounted and visible, its route on top, not
  // locked, resumed (or not yet reported), search closed.
  struct Conditions {
    bool visible = true;
    bool routeCurrent = true;
    bool locked = false;
    bool resumed = true;
    bool searching = false;
  };
  void setConditions(Conditions conditions);
  bool canRead() const;

  // A bubble's box in the viewport's coordinates; none while not laid out.
  struct Box {
    double top = 0;
    double height = 0;
  };
  // The view's geometry at the moment of a pass (called by the pass).
  struct Geometry {
    bool attached = false;  // the list's scroll position
    bool scrolling = false;
    double viewport = 0;                        // height; below 1 nothing is read
    QHash<qint64, std::optional<Box>> bubbles;  // the mounted bubbles
  };
  void setGeometrySource(std::function<Geometry()> source) { _geometry = std::move(source); }

  // Restarts the debounce: builds, scrolls, scroll ends, life-cycle changes.
  Q_INVOKABLE void scheduleRead();
  // One pass, now (the debounce's end).
  void readVisible();

  // The menu's "unread" action starts for `id`; `failed` rolls it back.
  void markUnreadFrom(qint64 id);
  void unreadFailed();

  bool reading() const { return _reading; }
  bool debouncing() const { return _readTimer.isActive(); }
  bool retryPending() const { return _retryTimer.isActive(); }
  int retryInterval() const { return _retryTimer.interval(); }
  // Tests: fire the retry timer now.
  void fireRetry();

 private:
  QCoro::Task<> _send(QSet<qint64> ids);
  bool _markerApplies(qint64 id) const;

  QPointer<LiveChats> _live;
  ConversationPtr _conversation;
  Read _read;
  Conditions _conditions;
  std::function<Geometry()> _geometry;
  QTimer _readTimer;
  QTimer _retryTimer;
  bool _reading = false;
  std::optional<quint64> _markerGeneration;
  std::optional<qint64> _markerId;
  // Before the running "unread" action changed it.
  std::optional<quint64> _previousGeneration;
  std::optional<qint64> _previousId;
};

}  // namespace pellix::screens
