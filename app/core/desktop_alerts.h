// Desktop alerts of one signed-in session: decides from each event batch
// which new messages deserve a toast, asks the host program to show one per
// message under a random tag, dismisses toasts whose messages are read or
// deleted, and hands a clicked toast back so its conversation opens. Also
// carries the per-account alerts switch and the host's desktop settings.
//
// It talks to the host only through a DesktopHost (the app's end of the
// desktop channel; live_desktop_channel.h binds it to a method channel), so
// this library does not depend on the engine.
#pragma once

#include "core/session_types.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QSettings;

namespace pellix {

class ZulipSession;

// The app's end of the host's desktop channel.
class DesktopHost {
 public:
  struct Answer {
    enum class Kind { value, error, missing };  // missing: the host does not implement it
    Kind kind = Kind::missing;
    QVariant value;  // a map arrives as QVariantMap, texts as QString
  };
  // Handles one call from the host; false when the method is unknown.
  using Handler = std::function<bool(const QString& method, const QVariant& argument)>;

  virtual ~DesktopHost() = default;
  // Calls the host; never throws for a host that fails or does not answer.
  virtual QCoro::Task<Answer> call(QString method, QVariant argument = {}) = 0;
  // An empty handler removes it; calls then answer "not implemented".
  virtual void setHandler(Handler handler) = 0;
};

// One toast the host shows; id 0 is the test alert.
struct LiveAlert {
  QDateTime expires;
  qint64 id = 0;
  QString token;  // the tag again
};

class DesktopAlerts : public QObject {
  Q_OBJECT

 public:
  // A message of the event queue (its JSON object); true means no alert.
  using SuppressPredicate = std::function<bool(const nlohmann::json& message)>;
  using Clock = std::function<QDateTime()>;

  // Asks the host for its status; nothing when the host has no desktop
  // channel, does not answer, or fails. The session must be signed in.
  static QCoro::Task<std::unique_ptr<DesktopAlerts>> connect(QSettings& preferences, ZulipSession& session,
                                                             std::shared_ptr<DesktopHost> host);

  // The preference key of the alerts switch of this route, realm and user.
  static QString preferenceKey(RouteMode mode, const QUrl& origin, qint64 userId);

  DesktopAlerts(QSettings& preferences, qint64 userId, QString preferenceKey, std::shared_ptr<DesktopHost> host);
  ~DesktopAlerts() override;

  // With the answer of every event queue registration.
  void initialize(const nlohmann::json& answer);
  // With each batch of new queue events, while the hub is live.
  void events(const nlohmann::json& batch);
  // Dismisses the toasts of these messages, or of all (never the test alert).
  void cancel(std::optional<QSet<qint64>> ids);
  // Installs the handler for the host's calls ("opened", "changed").
  void start();
  // Asks the host for its status again; failures are ignored.
  QCoro::Task<> refresh();
  // Idempotent; afterwards nothing is shown any more.
  void stop();
  void dispose();

  // Settings actions; one at a time, a second one while busy is ignored.
  QCoro::Task<> setEnabled(bool value);
  QCoro::Task<> setStartup(bool value);
  QCoro::Task<> test();
  QCoro::Task<> settings();
  // The clicked alert was the test alert.
  void confirmTest();

  bool enabled() const { return _enabled; }
  bool startup() const { return _startup; }
  bool tray() const { return _tray; }
  bool blocked() const { return _blocked; }
  bool busy() const { return _busy; }
  bool stopped() const { return _stopped; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& testStatus() const { return _testStatus; }
  const std::optional<LiveAlert>& pendingOpen() const { return _pendingOpen; }
  void clearPendingOpen() { _pendingOpen.reset(); }
  QSettings& preferences() const { return *_preferences; }
  const QString& key() const { return _key; }
  // Tags of the toasts now shown, oldest first.
  QList<QString> liveTags() const;
  const QList<LiveAlert>& liveAlerts() const { return _live; }

  // Set by the push client: called when a live alert was clicked.
  void setOpenCallback(std::function<void()> callback) { _openCallback = std::move(callback); }
  // Set by the workspace: true for messages whose conversation is on screen.
  void setSuppressAlert(SuppressPredicate predicate) { _suppress = std::move(predicate); }
  // For tests: the time source of expiry.
  void setClock(Clock clock) { _clock = std::move(clock); }

 Q_SIGNALS:
  void changed();

 private:
  void _apply(const QVariant& status);
  void _setMuted(const nlohmann::json& list);
  void _topic(const nlohmann::json& event);
  void _subscribe(const nlohmann::json& list, bool remove);
  bool _eligible(const nlohmann::json& message, const QSet<QString>& flags) const;
  QCoro::Task<> _post(qint64 id);
  QCoro::Task<> _change(std::function<QCoro::Task<>()> action);
  QCoro::Task<> _store(bool value);
  void _dismiss(const QString& tag);
  void _dismissAll();
  void _removeLive(const QString& tag);
  bool _onHost(const QString& method, const QVariant& argument);
  QString _newTag() const;
  QDateTime _now() const;

  QSettings* _preferences;
  qint64 _userId;
  QString _key;
  std::shared_ptr<DesktopHost> _host;
  bool _enabled = false;
  bool _startup = false;
  bool _tray = true;
  bool _blocked = false;
  bool _stopped = false;
  bool _busy = false;
  std::optional<QString> _error;
  std::optional<QString> _testStatus;
  std::deque<qint64> _seenOrder;
  QSet<qint64> _seen;
  QList<LiveAlert> _live;
  QSet<qint64> _muted;
  std::map<std::pair<qint64, QString>, qint64> _topics;
  std::map<qint64, nlohmann::json> _subscriptions;
  std::optional<LiveAlert> _pendingOpen;
  std::function<void()> _openCallback;
  SuppressPredicate _suppress;
  Clock _clock;
};

}  // namespace pellix
