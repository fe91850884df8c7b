// Push registration of this installation with the server's push module
// ("pellix/push/..."), the device side of it through the host's push
// channel, and the opening of a tapped notification.
//
// Where desktop alerts exist for the session the client defers to them
// completely: it never reads its record or calls the push module, and only
// forwards their clicks, their status and their life cycle.
//
// The registration lives in one secure-store record per route and realm:
// the binding (this installation's registration id), its sequence, a
// notification waiting to be opened, and revocation tokens still to be
// delivered. Writes of the record are chained so they land in call order.
// Every step after a wait re-checks `current()`, so a client whose session
// was replaced or signed out changes nothing and calls nobody back.
#pragma once

#include "core/conversation.h"
#include "core/live_flight.h"
#include "core/session_types.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix {

class DesktopAlerts;
class LiveChats;
class SecureStore;

// The app's end of the host's push channel ("dev.pellix/push");
// push_channel.h binds it to a method channel.
class PushHost {
 public:
  struct Answer {
    enum class Kind { value, error, missing };  // missing: not implemented or no channel
    Kind kind = Kind::missing;
    QVariant value;  // maps arrive as QVariantMap, texts as QString, null as an invalid QVariant
  };
  // Handles one call from the host; false when the method is unknown.
  using Handler = std::function<bool(const QString& method, const QVariant& argument)>;

  virtual ~PushHost() = default;
  // Never throws for a host that fails or does not answer.
  virtual QCoro::Task<Answer> call(QString method, QVariant argument = {}) = 0;
  // An empty handler removes it.
  virtual void setHandler(Handler handler) = 0;
};

class PushClient : public QObject {
  Q_OBJECT

 public:
  // Waits the given time; time limits and pauses go through it (tests replace it).
  using Waiter = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

  // What the workspace does with an opened notification.
  struct OpenCallbacks {
    std::function<void(ConversationPtr, qint64)> onChat;  // open the conversation at the message
    std::function<void()> onTest;                         // the test notification arrived
    std::function<void()> onRetry;                        // a passing failure; may be tried again
    std::function<void(QString)> onMessage;               // a final text to show
  };

  // Takes the identity (realm, user, route) from the hub's session and the
  // desktop alerts from the hub. `host` may be null (no push channel).
  PushClient(LiveChats& hub, SecureStore& store, std::shared_ptr<PushHost> host, QObject* parent = nullptr);
  ~PushClient() override;

  // Once, from the workspace: installs the channel handler, reads the
  // record, takes a waiting notification, starts the 12-hour timer.
  QCoro::Task<> start();
  // Foreground, reconnect and the 12-hour timer: register again.
  QCoro::Task<> resume();
  // Checks the module and, with `enable` or a binding, registers.
  QCoro::Task<> check(bool enable = false);
  // Runs (or with `refresh` follows) the delivery test.
  QCoro::Task<> test(bool refresh = false);
  // Gives up the registration (its revocation is delivered now or later).
  QCoro::Task<> disable();
  // Opens the system's notification settings.
  QCoro::Task<> settings();
  // Opens the notification that waits to be opened.
  QCoro::Task<> open(OpenCallbacks callbacks);
  // Sign-out: revokes the registration, then closes the client. Once.
  QCoro::Task<> logout();
  // Closes the client and the desktop alerts; releases the listeners.
  void dispose();

  // Called when a notification waits to be opened.
  void setOpenHook(std::function<void()> hook) { _onOpen = std::move(hook); }
  void setWaiter(Waiter waiter) { _wait = std::move(waiter); }

  // Not closed, and the session still has the identity's user, realm and route.
  bool current() const;
  const QString& permission() const { return _permission; }
  const QString& moduleStatus() const { return _moduleStatus; }
  const QString& serviceLabel() const { return _serviceLabel; }
  const std::optional<QString>& notice() const { return _notice; }
  const std::optional<QString>& testStatus() const { return _testStatus; }
  bool registered() const { return _registered; }
  bool supported() const { return _supported; }
  bool bound() const { return _binding.has_value(); }
  bool busy() const { return _busy; }
  bool closed() const { return _closed; }
  const std::optional<QDateTime>& lastSuccess() const { return _lastSuccess; }
  // The realm's authority: host, and ":port" when it is not 443.
  const QString& host() const { return _host; }
  QString summary() const;
  // The secure-store key of this route and realm.
  QString key() const;
  // Revocation tokens still to be delivered, oldest first.
  const std::vector<QString>& revocations() const { return _revoke; }
  const std::optional<QString>& pending() const { return _pending; }
  qint64 sequence() const { return _sequence; }

  // For tests of the reference check: the binding of this installation.
  const std::optional<QString>& binding() const { return _binding; }

  // The registration id pattern, for bindings and notification references.
  static bool isValidId(const QString& text);
  // The token that revokes a binding at the push module.
  static QString revocation(const QString& binding);
  // True when `ref` is a notification reference made for `binding`.
  static bool referenceMatches(const QString& binding, const QString& ref);

 Q_SIGNALS:
  void changed();

 private:
  Flight<> _load();
  QCoro::Task<> _read();
  QCoro::Task<> _save();
  QCoro::Task<> _forget();
  QCoro::Task<> _flush();
  QCoro::Task<> _run(std::function<QCoro::Task<>()> action);
  // What this build delivers as, from the host's status.
  struct DeliveryTarget {
    QString platform;
    QString environment;
    QString app;
    QString reason;  // why the host cannot deliver, when it cannot
  };

  QCoro::Task<> _check(bool enable);
  QCoro::Task<std::optional<DeliveryTarget>> _readHost();
  bool _hostAccepted(const DeliveryTarget& target);
  QCoro::Task<std::optional<nlohmann::json>> _moduleTargets();
  bool _deliveryConfigured(const DeliveryTarget& target);
  bool _deliveryOffered(const DeliveryTarget& target, const nlohmann::json& targets);
  QCoro::Task<> _askPermission();
  QCoro::Task<> _register(DeliveryTarget target);
  QCoro::Task<> _test(bool refresh);
  QCoro::Task<> _take();
  QCoro::Task<> _loadAndTake();
  QCoro::Task<QVariant> _ask(QString method, QVariant argument = {});
  QCoro::Task<> _pause(std::chrono::milliseconds time);
  QCoro::Task<nlohmann::json> _openAnswer(QString reference);
  void _confirmTest(const nlohmann::json& answer);
  ConversationPtr _openedChat(const nlohmann::json& fetched, qint64 id);
  bool _onHost(const QString& method, const QVariant& argument);
  bool _usable() const { return current() && !_leaving; }
  bool _belongsToThisInstallation(const QString& ref) const;
  void _addRevocation(const QString& token);
  std::optional<QString> _intent() const;
  void _notify();

  QPointer<LiveChats> _hub;
  SecureStore* _store;
  std::shared_ptr<PushHost> _channel;
  QPointer<DesktopAlerts> _alerts;
  bool _withAlerts = false;
  QUrl _origin;
  qint64 _userId = 0;
  RouteMode _mode = RouteMode::direct;
  QString _host;

  std::optional<QString> _binding;
  qint64 _sequence = 0;
  std::optional<QString> _pending;
  std::optional<QString> _attempt;
  std::vector<QString> _revoke;
  std::optional<QString> _testStatus;
  QString _permission = QStringLiteral("unknown");
  QString _moduleStatus = QStringLiteral("Не проверен");
  QString _serviceLabel = QStringLiteral("системную службу уведомлений");
  std::optional<QString> _notice;
  bool _registered = false;
  bool _supported = false;
  std::optional<QDateTime> _lastSuccess;
  bool _closed = false;
  bool _started = false;
  bool _opening = false;
  bool _busy = false;
  bool _leaving = false;
  bool _loggedOut = false;
  bool _handlerInstalled = false;
  std::function<void()> _onOpen;
  Waiter _wait;
  QTimer _timer;
  std::optional<Flight<>> _loaded;
  std::optional<Flight<>> _tail;
};

}  // namespace pellix
