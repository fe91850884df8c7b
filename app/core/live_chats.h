// The live data hub of one signed-in session with a real server: it owns the
// message history, the channel directory and the avatar book, follows the
// server's event queue and tells its listeners (`changed`) whenever anything
// a screen shows has changed.
//
// Flow: `start` registers a queue, reloads the main window and long-polls;
// each batch applies read flags at once, goes to the desktop alerts, and
// then reloads the windows it touches. Everything runs on the UI thread;
// every step after a wait re-checks `stopped` and `expired`, and loads are
// guarded by single flight (main window), tickets (thread window) and the
// read generation (a local read change voids fetches that were in flight).
//
// live_chats.cpp holds the object, the loop and `stop`; live_windows.cpp
// the message windows, sending and read state.
#pragma once

#include "core/avatar_book.h"
#include "core/channel_catalog.h"
#include "core/conversation.h"
#include "core/entry.h"
#include "core/fault.h"
#include "core/form.h"
#include "core/live_flight.h"
#include "core/server_history.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellix {

class DesktopAlerts;
class ZulipSession;

class LiveChats : public QObject {
  Q_OBJECT

 public:
  // Waits the given time; the loop's pauses go through it (tests replace it).
  using Waiter = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

  // The favorites list's entry points that the hub drives.
  struct FavoritesHooks {
    std::function<void()> reload;  // reload when shown
    std::function<void()> hide;    // `show(false)` when the hub stops
  };

  // One fetched window: the raw messages of all pages, newest page first.
  struct Window {
    bool more = false;
    nlohmann::json rows = nlohmann::json::array();
  };

  static constexpr qint64 kDefaultUploadBytes = 104'857'600;

  // The session must be signed in and outlive the hub; `alerts` may be null.
  LiveChats(ZulipSession& session, DesktopAlerts* alerts, QObject* parent = nullptr);
  ~LiveChats() override;

  // Runs the event-queue loop until stopped or expired. Called once.
  QCoro::Task<> start();
  // Ends the loop, releases the parts and deletes the queue. Idempotent.
  QCoro::Task<> stop();
  // Releases the listeners, after `stop`.
  void dispose();
  // The session's full name, or "Пользователь".
  QString name() const;

  // Reloads the main window (newest part), or fetches one older page.
  Flight<> refresh(bool older = false, bool thread = true);
  // After the connection came back: avatars, favorites, directory, window.
  QCoro::Task<> refreshAll();
  // Makes a conversation the focused one, optionally opened at a message.
  QCoro::Task<> focus(ConversationPtr conversation, std::optional<qint64> messageId = std::nullopt);
  // (Re)loads the thread window, or fetches one older page of it.
  QCoro::Task<> loadThread(bool older = false);
  // What the thread view shows for a conversation.
  QList<Entry> entriesFor(const ConversationPtr& conversation) const;
  // Sends a message; gives its id. Throws rejected, stale or the request's fault.
  QCoro::Task<qint64> send(ConversationPtr conversation, QString text, bool preserveDraft = false);
  // Marks the visible unread messages of the focused conversation read.
  QCoro::Task<> readVisible(ConversationPtr conversation, QSet<qint64> ids);

  // The plain message query for an anchor ("newest" or a decimal id).
  static Form messageQuery(const QString& anchor);

  ZulipSession& session() const { return *_session; }
  DesktopAlerts* alerts() const { return _alerts; }
  ServerHistory& history() const { return *_history; }
  ChannelCatalog& catalog() const { return *_catalog; }
  AvatarBook& avatars() const { return *_avatars; }

  bool stopped() const { return _stopped; }
  bool connecting() const { return _connecting; }
  bool expired() const { return _expired; }
  bool offline() const { return _offline; }
  const std::optional<QString>& queueId() const { return _queueId; }
  qint64 lastEventId() const { return _lastEventId; }
  qint64 maxUploadBytes() const { return _maxUploadBytes; }
  std::optional<qint64> maxMessageLength() const { return _maxMessageLength; }
  const ConversationPtr& focused() const { return _focused; }
  std::optional<qint64> focusedMessageId() const { return _focusedMessageId; }
  bool hasOlder() const { return _hasOlder; }
  bool loadingOlder() const { return _loadingOlder; }
  bool olderFailed() const { return _olderFailed; }
  bool threadWindowed() const { return _threadWindowed; }
  const std::shared_ptr<ServerHistory>& threadHistory() const { return _threadHistory; }
  quint64 threadTicket() const { return _threadTicket; }
  bool threadLoading() const { return _threadLoading; }
  bool threadFailed() const { return _threadFailed; }
  bool threadHasOlder() const { return _threadHasOlder; }
  bool threadFailedOlder() const { return _threadFailedOlder; }
  quint64 focusGeneration() const { return _focusGeneration; }
  quint64 readGeneration() const { return _readGeneration; }
  const QSet<QString>& sending() const { return _sending; }

  void setWaiter(Waiter waiter) { _wait = std::move(waiter); }
  void setFavoritesHooks(FavoritesHooks hooks) { _favorites = std::move(hooks); }

  // A failure of any live-data operation: `login` and `stale` expire the
  // hub for good; every failure marks it offline. Shared with the companions.
  void recordFailure(Fault fault);
  // Throws stale unless the hub is live and the session's user unchanged.
  void checkActive() const;
  // Applies a read-flag change locally (`added`: the messages became read).
  void applyRead(const QSet<qint64>& ids, bool added);

 Q_SIGNALS:
  void changed();

 private:
  struct BatchFlags {
    bool refresh = false;  // reload the main window
    bool thread = false;   // ... and the thread window with it
  };

  QCoro::Task<> _register();
  BatchFlags _handle(nlohmann::json& events);
  QCoro::Task<> _reload();
  QCoro::Task<std::optional<Window>> _fetchWindow(std::shared_ptr<ServerHistory> history, bool older,
                                                  std::optional<qint64> anchor, std::optional<Destination> dest,
                                                  std::optional<quint64> ticket);
  QCoro::Task<> _writeRead(QList<qint64> ids);
  QCoro::Task<> _deleteQueue(QString queueId);
  QCoro::Task<> _pause(std::chrono::milliseconds time);
  void _reloadFavorites();
  bool _live() const { return !_stopped && !_expired; }

  ZulipSession* _session;
  DesktopAlerts* _alerts;
  // Shared so a fetch in flight keeps the window it reads alive.
  std::shared_ptr<ServerHistory> _history;
  std::unique_ptr<ChannelCatalog> _catalog;
  std::unique_ptr<AvatarBook> _avatars;
  FavoritesHooks _favorites;
  Waiter _wait;

  bool _started = false;
  bool _stopped = false;
  bool _connecting = true;
  bool _expired = false;
  bool _offline = false;
  std::optional<QString> _queueId;
  qint64 _lastEventId = -1;
  qint64 _maxUploadBytes = kDefaultUploadBytes;
  std::optional<qint64> _maxMessageLength;

  ConversationPtr _focused;
  std::optional<qint64> _focusedMessageId;
  bool _hasOlder = false;
  bool _loadingOlder = false;
  bool _olderFailed = false;
  std::optional<Flight<>> _reloading;
  bool _reloadWanted = false;
  bool _threadWanted = false;

  bool _threadWindowed = false;
  std::shared_ptr<ServerHistory> _threadHistory;
  quint64 _threadTicket = 0;
  bool _threadLoading = false;
  bool _threadFailed = false;
  bool _threadHasOlder = false;
  bool _threadFailedOlder = false;
  quint64 _focusGeneration = 0;
  quint64 _readGeneration = 0;

  QSet<QString> _sending;
  qint64 _localCounter = 0;
  std::optional<Flight<>> _readWrite;
};

}  // namespace pellix
