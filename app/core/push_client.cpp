// The push client. Flow: `start` reads the record once (`_load`), takes a
// waiting notification and registers (`check` through `resume`); every
// state-changing action runs through `_run`, one at a time. Giving up a
// binding (`_forget`) queues its revocation token in the record before it
// is sent, so a token that cannot be delivered now goes out on a later
// connection to the same server and route.
#include "core/push_client.h"

#include "core/address.h"
#include "core/desktop_alerts.h"
#include "core/fault.h"
#include "core/json_fields.h"
#include "core/live_chats.h"
#include "core/secure_store.h"
#include "core/server_history.h"
#include "core/session.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QVariantMap>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace pellix {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Agreed with the server's push module, which recomputes the token; set by
// the build (PELLIX_PUSH_REVOCATION_LABEL in CMake).
constexpr char kRevocationLabel[] = PELLIX_PUSH_REVOCATION_LABEL;
// sizeof counts the closing NUL, so 8 means 7 characters. The hash in `revocation` takes the label
// without that NUL.
static_assert(sizeof(kRevocationLabel) == 8, "the label has 7 characters");

constexpr auto kTimerPeriod = 43'200s;  // 12 hours
constexpr auto kTokenLimit = 20s;
// Applies to each token in `_flush`, while the next limit covers the whole flush started by
// `_forget`; one slow token can therefore use up all the time a `_forget` allows.
constexpr auto kRevokeLimit = 2s;
constexpr auto kForgetLimit = 2s;
// A new test sends one "test" and up to four "status" requests, with a one-second pause before
// each repeat.
constexpr int kTestRequests = 5;

const QString kExpiredText = QStringLiteral("Срок действия уведомления истёк.");
const QString kUnavailableText = QStringLiteral("Сообщение недоступно.");

// Thrown by `_ask`: the host has no push channel, or reported a failure.
struct HostMissing {};
// Kept apart from HostMissing because `noticeFor` words the two differently; `_take` treats both
// as nothing waiting.
struct HostFailed {};
// The token request took too long.
struct TimedOut {};

// 24 random bytes are 192 bits, which Base64 turns into exactly 32 characters without padding, the
// shape `isValidId` demands. Changing the size here would make `_read` refuse the stored binding.
QString newId() {
  QByteArray bytes(24, '\0');
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  const QString id =
      QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  wipe(bytes);
  return id;
}

// Does not convert: a missing key, a number or a boolean gives an empty text, and callers treat
// empty as not given.
QString textOf(const QVariantMap& map, const char* key) {
  const QVariant v = map.value(QLatin1String(key));
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// The default port is left out, so an origin with port 443 spelled out and one without a port
// share one record. A host "chat" on port 8443 gives "chat:8443".
QString authority(const QUrl& origin) {
  const int port = origin.port(443);
  return origin.host() + (port == 443 ? QString() : u':' + QString::number(port));
}

// Collects the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes were right. Leaving early on a length mismatch reveals nothing
// about the content; the caller here compares 8 bytes with 8.
bool constantEqual(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Where a task leaves its value or its exception. It is shared between the task and its waiter,
// because the waiter may give up and return while the task still has to write somewhere.
template <typename T>
struct Box {
  std::optional<T> value;
  std::exception_ptr error;
};

// Stores an exception instead of letting it out, so the race in `limited` sees plain completion
// and a failure is not mistaken for a timeout.
template <typename T>
QCoro::Task<> fill(std::shared_ptr<Box<T>> box, QCoro::Task<T> task) {
  try {
    box->value.emplace(co_await std::move(task));
  } catch (...) {
    box->error = std::current_exception();
  }
}

// The task's value, or nothing when `limit` passes first (by `pause` when set).
template <typename T>
QCoro::Task<std::optional<T>> limited(QCoro::Task<T> task, std::chrono::milliseconds limit, PushClient::Waiter pause) {
  auto box = std::make_shared<Box<T>>();
  QCoro::Task<bool> race = within(Flight<>::run(fill(box, std::move(task))), limit, pause);
  const bool first = co_await std::move(race);
  // The box is not looked at after a timeout; a value that arrives later is dropped with it.
  if (!first) co_return std::nullopt;
  // A failure within the limit reaches the caller as the original exception, so an empty result
  // means a timeout and nothing else.
  if (box->error) std::rethrow_exception(box->error);
  co_return std::move(box->value);
}

// One link in the chain of record writes: it waits for the previous write, then does its own, so
// the store receives the records in the order `_save` was called. It is a free function holding
// its own key and value, and it needs no PushClient after a suspension. The store has to outlive
// the write.
QCoro::Task<> writeAfter(std::optional<Flight<>> previous, SecureStore* store, QString key, QString value) {
  if (previous) {
    try {
      co_await *previous;
    } catch (...) {
      // The chain goes on; that write's caller saw its failure.
    }
  }
  std::exception_ptr error;
  try {
    co_await store->write(std::move(key), value);
  } catch (...) {
    // Held back so the value is wiped on success and on failure alike.
    error = std::current_exception();
  }
  wipe(value);
  if (error) std::rethrow_exception(error);
}

// Drops the answer to fit the valueless action `_run` expects; a failure still passes through.
QCoro::Task<> discard(QCoro::Task<QVariant> task) { co_await std::move(task); }

// Picks the notice by rethrowing the stored exception and matching its type. The pointer must not
// be null, since rethrowing a null one is undefined.
QString noticeFor(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HostMissing&) {
    return QStringLiteral("В этой версии для вашей системы пуши пока недоступны.");
  } catch (const HostFailed&) {
    return QStringLiteral("Не удалось получить токен устройства. Проверьте настройки системы и подключение.");
  } catch (Fault f) {
    if (f == Fault::rate) return QStringLiteral("Слишком частые запросы. Подождите 30 секунд.");
    if (f == Fault::rejected) return QStringLiteral("Сервер не принял запрос. Проверьте регистрацию устройства.");
    return QStringLiteral("Нет связи со службой уведомлений. Проверьте подключение и повторите.");
  } catch (...) {
  }
  return QStringLiteral("Не удалось сохранить или проверить настройки уведомлений.");
}

// The id of the message a resolved notification names.
qint64 openedMessageId(const json& answer) {
  // A missing, non-integer, zero or negative id counts as rejected, which `givesUpOpening` turns
  // into giving up instead of trying again.
  const json* mid = member(answer, "message_id");
  if (!mid || !mid->is_number_integer() || mid->get<qint64>() <= 0) throw Fault::rejected;
  return mid->get<qint64>();
}

// That one message, rendered.
Form openedMessageQuery(qint64 id) {
  // With no messages before or after and the anchor included, the answer can hold at most the
  // message itself: id 42 asks for anchor 42 and nothing around it.
  return Form{{QStringLiteral("anchor"), QString::number(id)},
              {QStringLiteral("include_anchor"), QStringLiteral("true")},
              {QStringLiteral("num_before"), QStringLiteral("0")},
              {QStringLiteral("num_after"), QStringLiteral("0")},
              {QStringLiteral("apply_markdown"), QStringLiteral("true")},
              {QStringLiteral("allow_empty_topic_name"), QStringLiteral("true")}};
}

// Failures after which opening a notification is given up; after the others
// it is tried again.
bool givesUpOpening(std::exception_ptr failure) {
  // Anything that is not a Fault falls to the last line and leads to another try.
  try {
    std::rethrow_exception(failure);
  } catch (Fault f) {
    return f == Fault::rejected || f == Fault::login || f == Fault::stale;
  } catch (...) {
  }
  return false;
}

}  // namespace

// --- identity and small helpers --------------------------------------------

PushClient::PushClient(LiveChats& hub, SecureStore& store, std::shared_ptr<PushHost> host, QObject* parent)
    : QObject(parent), _hub(&hub), _store(&store), _channel(std::move(host)), _alerts(hub.alerts()) {
  // Fixed at construction, because `_alerts` is tested for null again later. Losing the alerts
  // object then makes the methods do nothing instead of switching to the push path.
  _withAlerts = hub.alerts() != nullptr;
  const ZulipSession& session = hub.session();
  // Origin, user and mode are a snapshot that `current` compares with the live session. Without a
  // realm or a user the comparison fails, so the defaults left here do not pass for a real
  // identity.
  if (session.realm()) _origin = session.realm()->origin;
  _userId = session.userId().value_or(0);
  _mode = session.mode();
  _host = authority(_origin);
  _timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kTimerPeriod));
  // The timer is only set up here; `start` sets it going once the record has been read.
  connect(&_timer, &QTimer::timeout, this, [this] { resume(); });
}

PushClient::~PushClient() {
  _closed = true;
  _timer.stop();
  if (_handlerInstalled && _channel) _channel->setHandler({});
}

// Tells whether the session is still the one this client was built for. The session can change
// during any co_await, so code that resumes asks again before it touches state or sends more. A
// sign-in as another user makes it false although the object still exists.
bool PushClient::current() const {
  if (_closed || !_hub) return false;
  const ZulipSession& session = _hub->session();
  return session.userId() == std::optional<qint64>(_userId) && session.realm() && session.realm()->origin == _origin &&
         session.mode() == _mode;
}

QString PushClient::key() const {
  // The key carries the route mode and the server but no user. Two users of one installation
  // therefore meet in the same record, and `_read` has to compare the user stored inside.
  return QStringLiteral("pellix.push.v1.") + QString::fromLatin1(routeModeName(_mode).data()) + u'.' + _host;
}

bool PushClient::isValidId(const QString& text) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{32}$"));
  return matches(re, text);
}

QString PushClient::revocation(const QString& binding) {
  // The token is the first 24 of the 32 digest bytes, again 32 characters. It depends on the label
  // and the binding alone, so giving up the same binding twice gives the same token and
  // `_addRevocation` keeps one.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray(kRevocationLabel) + binding.toLatin1(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.left(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool PushClient::referenceMatches(const QString& binding, const QString& ref) {
  // A reference is 24 bytes: 16 that are authenticated, followed by an 8-byte tag. The tag is the
  // start of an HMAC-SHA-256 over the first 16, keyed with the SHA-256 of the binding. A reference
  // made for another binding fails here without asking the server.
  if (!isValidId(binding) || !isValidId(ref)) return false;
  const auto decoded = QByteArray::fromBase64Encoding(
      ref.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  // The exact size guarantees that both slices below are full, 16 and 8 bytes.
  if (!decoded || decoded.decoded.size() != 24) return false;
  QByteArray key = QCryptographicHash::hash(binding.toLatin1(), QCryptographicHash::Sha256);
  const QByteArray mac = QMessageAuthenticationCode::hash(decoded.decoded.left(16), key, QCryptographicHash::Sha256);
  wipe(key);
  return constantEqual(mac.left(8), decoded.decoded.mid(16));
}

bool PushClient::_belongsToThisInstallation(const QString& ref) const {
  return _binding && referenceMatches(*_binding, ref);
}

void PushClient::_addRevocation(const QString& token) {
  // Keeps the order of arrival, so `_flush` sends the oldest token first.
  if (std::find(_revoke.begin(), _revoke.end(), token) == _revoke.end()) _revoke.push_back(token);
}

void PushClient::_notify() { Q_EMIT changed(); }

QCoro::Task<> PushClient::_pause(std::chrono::milliseconds time) {
  // A waiter that was set replaces the real delay.
  if (_wait) return _wait(time);
  return QCoro::sleepFor(time);
}

QString PushClient::summary() const {
  if (_withAlerts) {
    if (!_alerts || !_alerts->enabled()) return QStringLiteral("Уведомления Windows выключены");
    if (_alerts->blocked()) return QStringLiteral("Уведомления запрещены в Windows");
    return QStringLiteral("Личные сообщения и упоминания");
  }
  // A binding without a confirmed registration asks the user to check it, which is also the state
  // while `_check` is under way, as that clears `_registered` first.
  if (_registered) return QStringLiteral("Включены на этом устройстве");
  if (_binding) return QStringLiteral("Проверить регистрацию");
  return QStringLiteral("Настроить пуш-уведомления");
}

QCoro::Task<QVariant> PushClient::_ask(QString method, QVariant argument) {
  if (!_channel) throw HostMissing{};
  // The copy keeps the host alive until its answer arrives, even if the client goes away
  // meanwhile. No member is used after the await, so this method needs no guard of its own.
  const std::shared_ptr<PushHost> channel = _channel;
  const PushHost::Answer answer = co_await channel->call(std::move(method), std::move(argument));
  if (answer.kind == PushHost::Answer::Kind::missing) throw HostMissing{};
  if (answer.kind == PushHost::Answer::Kind::error) throw HostFailed{};
  co_return answer.value;
}

// --- the record ------------------------------------------------------------

Flight<> PushClient::_load() {
  // The flight is kept, so callers that come during the read wait for the same one, and later
  // calls do not overwrite newer state in memory with the stored record.
  if (!_loaded) _loaded = Flight<>::run(_read());
  return *_loaded;
}

QCoro::Task<> PushClient::_read() {
  // The pointer becomes null when the client is destroyed during an await. It has to be tested
  // before `current()`, which already uses members.
  QPointer<PushClient> self(this);
  SecureStore* store = _store;
  std::optional<QString> text = co_await store->read(key());
  if (!self || !current()) co_return;
  // No record is the normal first start: there is no binding and nothing to revoke.
  if (!text) co_return;
  const QByteArray bytes = text->toUtf8();
  wipe(*text);
  const json record = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  // The list is required even when empty, and `_save` always writes it. Its tokens are taken
  // before the binding is looked at, so they stay queued even if the binding turns out missing or
  // misshapen.
  const json* revoke = member(record, "revoke");
  if (!revoke || !revoke->is_array()) throw Fault::malformed;
  for (const json& token : *revoke)
    if (token.is_string()) _addRevocation(QString::fromStdString(token.get<std::string>()));

  const json* binding = member(record, "binding");
  if (!binding || !binding->is_string()) co_return;
  const QString found = QString::fromStdString(binding->get<std::string>());
  if (!isValidId(found)) co_return;
  const json* user = member(record, "user");
  if (user && user->is_number_integer() && user->get<qint64>() == _userId) {
    _binding = found;
    const json* seq = member(record, "seq");
    // The last number used, or 0. `_register` raises it before sending, so a stored 7 goes out as
    // 8.
    _sequence = seq && seq->is_number_integer() ? seq->get<qint64>() : 0;
    const json* pending = member(record, "pending");
    if (pending && pending->is_string()) {
      const QString ref = QString::fromStdString(pending->get<std::string>());
      // A misshapen reference is ignored without giving up the binding it came with.
      if (isValidId(ref)) _pending = ref;
    }
    co_return;
  }
  // Another user's registration on this installation: revoke it.
  _addRevocation(revocation(found));
  // `_binding` is still empty here, so this save replaces the other user's binding with its
  // revocation token. Saving before the host is told to clear keeps the token if the program ends
  // in between.
  co_await _save();
  if (!self || !current()) co_return;
  try {
    co_await _ask(QStringLiteral("clear"));
  } catch (...) {
  }
}

QCoro::Task<> PushClient::_save() {
  // Nothing suspends before the final await, so the record is a consistent picture of the members
  // at the time of the call.
  json record = json::object();
  // Without a binding the record consists of the revocation list alone, which is how `_read` later
  // learns that nothing is registered.
  if (_binding) {
    record["binding"] = _binding->toStdString();
    record["seq"] = _sequence;
    record["user"] = _userId;
    record["pending"] = _pending ? json(_pending->toStdString()) : json(nullptr);
  }
  json revoke = json::array();
  for (const QString& token : _revoke) revoke.push_back(token.toStdString());
  record["revoke"] = std::move(revoke);
  std::string dumped = record.dump();
  // `_tail` is the newest write. This one waits for it and then takes its place before the await
  // below, so a save called in the meantime queues behind this one. With saves A, B and C in quick
  // succession, C waits for B and B for A, and the store ends with C.
  const Flight<> write = Flight<>::run(writeAfter(_tail, _store, key(), QString::fromStdString(dumped)));
  wipe(dumped);
  _tail = write;
  co_await write;
}

// --- revoking --------------------------------------------------------------

QCoro::Task<> PushClient::_forget() {
  QPointer<PushClient> self(this);
  // The binding is taken out before the first suspension, so other code that runs during the
  // awaits sees none, and a second call has nothing left to revoke.
  const std::optional<QString> old = std::exchange(_binding, std::nullopt);
  _registered = false;
  _testStatus.reset();
  _attempt.reset();
  _pending.reset();
  if (!old) co_return;
  _addRevocation(revocation(*old));
  // The revocation goes out even when the record could not be written.
  std::exception_ptr saveFailure;
  try {
    co_await _save();
  } catch (...) {
    // Kept until the end so that the host is cleared and the token sent first.
    saveFailure = std::current_exception();
  }
  if (!self) co_return;
  try {
    co_await _ask(QStringLiteral("clear"));
  } catch (...) {
  }
  if (!self) co_return;
  // The limit keeps a slow server from holding up sign-out. The result of the race is not needed,
  // because `_revoke` itself shows whether something is left.
  QCoro::Task<bool> flushing = within(Flight<>::run(_flush()), kForgetLimit, _wait);
  co_await std::move(flushing);
  if (!self) co_return;
  if (!_revoke.empty())
    _notice = QStringLiteral("Отзыв регистрации сохранён до следующего подключения к этому серверу.");
  // In `_run` this failure replaces the notice set just above; in `logout` it leads to deleting
  // the record.
  if (saveFailure) std::rethrow_exception(saveFailure);
}

QCoro::Task<> PushClient::_flush() {
  QPointer<PushClient> self(this);
  // A copy, because the loop erases from `_revoke` and other code may add to it during the awaits.
  // Tokens added meanwhile wait for the next flush.
  const std::vector<QString> tokens = _revoke;
  for (const QString& token : tokens) {
    if (!self || !current()) co_return;
    std::optional<json> answer;
    try {
      Form form;
      form.emplace_back(QStringLiteral("revoke"), token);
      QCoro::Task<std::optional<json>> revoking =
          limited(_hub->session().push(QStringLiteral("revoke"), std::move(form)), kRevokeLimit, _wait);
      answer = co_await std::move(revoking);
    } catch (...) {
      // One failure ends the whole flush; this token and the ones after it stay queued. A timeout
      // or an answer other than "success" does the same below.
      co_return;
    }
    if (!self || !answer || !isText(member(*answer, "result"), "success")) co_return;
    // Removed by value and not by position, since the list may have changed while the request was
    // out.
    _revoke.erase(std::remove(_revoke.begin(), _revoke.end(), token), _revoke.end());
    try {
      co_await _save();
    } catch (...) {
      // The token is gone at the server; a stale copy in the record is harmless.
    }
  }
}

// --- actions ---------------------------------------------------------------

QCoro::Task<> PushClient::_run(std::function<QCoro::Task<>()> action) {
  // A call made while another action runs is dropped, not queued. Callers cannot tell from the
  // returned task whether their action took place.
  if (!_usable() || _busy) co_return;
  QPointer<PushClient> self(this);
  _busy = true;
  _notice.reset();
  _notify();
  try {
    co_await _load();
    // When loading fails, the action is skipped and the failure becomes the notice, so actions can
    // rely on a loaded record.
    if (self && current()) co_await action();
  } catch (...) {
    if (self && current()) _notice = noticeFor(std::current_exception());
  }
  if (!self) co_return;
  // Cleared before the signal, so a listener that reads the state or starts the next action finds
  // the client free. It is cleared even if the session has changed; just the signal is held back
  // then.
  _busy = false;
  if (current()) _notify();
}

QCoro::Task<> PushClient::check(bool enable) {
  if (_withAlerts) {
    // With desktop alerts there is no registration to check, so `enable` has no effect.
    if (_alerts && _usable()) co_await _alerts->refresh();
    co_return;
  }
  // Named first: g++ 12 destroys temporaries inside co_await twice.
  std::function<QCoro::Task<>()> action = [this, enable] { return _check(enable); };
  QCoro::Task<> running = _run(std::move(action));
  co_await running;
}

// Goes through the conditions in order: old revocations, the host, the server's module, the
// permission, the registration. Each helper that says no has set its own status or notice, so the
// early returns here stay silent.
QCoro::Task<> PushClient::_check(bool enable) {
  QPointer<PushClient> self(this);
  auto live = [&] { return self && current(); };
  // Both are reset first, so any early return or exception leaves them false and an old success
  // does not linger.
  _supported = false;
  _registered = false;
  co_await _flush();
  if (!live()) co_return;

  QCoro::Task<std::optional<DeliveryTarget>> asking = _readHost();
  const std::optional<DeliveryTarget> target = co_await std::move(asking);
  if (!live() || !target || !_hostAccepted(*target)) co_return;

  QCoro::Task<std::optional<json>> checking = _moduleTargets();
  const std::optional<json> targets = co_await std::move(checking);
  if (!live() || !targets || !_deliveryConfigured(*target) || !_deliveryOffered(*target, *targets)) co_return;
  _supported = true;

  // Without a binding and without a request to enable, the check ends once it has found out
  // whether pushes are supported.
  if (!enable && !_binding) co_return;
  // The system's permission prompt appears only when the user is enabling pushes; a check that
  // just confirms a registration does not raise it.
  if (enable && _permission != u"allowed") {
    co_await _askPermission();
    if (!live()) co_return;
  }
  if (_permission == u"allowed") {
    QCoro::Task<> registering = _register(*target);
    co_await std::move(registering);
    co_return;
  }
  // A permission that was withdrawn ends an existing registration as well, so the server stops
  // sending to a device that cannot show anything.
  if (_binding) co_await _forget();
  // Set after `_forget`, replacing the notice that may have left about a queued revocation.
  if (live()) _notice = QStringLiteral("Разрешите уведомления в настройках системы.");
}

// The host's status: the permission, the delivery service and what this
// build delivers as; none when the host answers something else.
QCoro::Task<std::optional<PushClient::DeliveryTarget>> PushClient::_readHost() {
  QPointer<PushClient> self(this);
  const QVariant status = co_await _ask(QStringLiteral("status"));
  // An answer that is not a map leaves the last known permission as it was.
  if (!self || !current() || status.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
  const QVariantMap host = status.toMap();
  const QString permission = textOf(host, "permission");
  _permission = permission.isEmpty() ? QStringLiteral("unknown") : permission;

  DeliveryTarget target;
  target.platform = textOf(host, "platform");
  target.environment = textOf(host, "environment");
  target.app = textOf(host, "app");
  target.reason = textOf(host, "reason");
  // The label follows "через" in a notice, which is why the fallback text is in the accusative
  // case.
  if (target.platform == u"windows")
    _serviceLabel = QStringLiteral("Microsoft (WNS)");
  else if (target.platform == u"android")
    _serviceLabel = QStringLiteral("Google (FCM)");
  else if (target.platform == u"ios" || target.platform == u"macos")
    _serviceLabel = QStringLiteral("Apple (APNs)");
  else
    _serviceLabel = QStringLiteral("системную службу уведомлений");
  co_return target;
}

// False, with the reason shown, when the Windows host says it cannot
// deliver from this installation.
bool PushClient::_hostAccepted(const DeliveryTarget& target) {
  // A reason given on another platform is ignored.
  if (target.platform != u"windows" || target.reason.isEmpty()) return true;
  // `_check` stops after this, before it asks the module, so the status says it was not checked.
  _moduleStatus = QStringLiteral("Не проверен");
  _notice =
      target.reason == u"unpackaged"
          ? QStringLiteral("Для пуш-уведомлений в Windows установите версию Pellix в формате MSIX с поддержкой WNS.")
          : QStringLiteral(
                "Служба уведомлений Windows недоступна. Проверьте установку Pellix и запустите "
                "приложение без прав администратора.");
  return false;
}

// The delivery targets the server's push module offers; none when the
// server has no such module.
QCoro::Task<std::optional<json>> PushClient::_moduleTargets() {
  QPointer<PushClient> self(this);
  // Assumed until an answer proves otherwise; a request that throws leaves this status standing.
  _moduleStatus = QStringLiteral("Нет связи");
  json capabilities;
  try {
    capabilities = co_await _hub->session().push(QStringLiteral("capabilities"));
  } catch (Fault f) {
    // Rejected here means the server has no such module, which is an ordinary result and not an
    // error. Other faults go on to `_run` and become a notice.
    if (f != Fault::rejected) throw;
    if (self && current()) _moduleStatus = QStringLiteral("Модуль Pellix недоступен на этом сервере");
    co_return std::nullopt;
  }
  if (!self || !current()) co_return std::nullopt;
  const json* version = member(capabilities, "version");
  const json* targets = member(capabilities, "targets");
  // Any version but 1 is refused, as the meaning of the targets is known for that one alone.
  if (!version || !version->is_number_integer() || version->get<qint64>() != 1 || !targets || !targets->is_array())
    throw Fault::malformed;
  _moduleStatus = QStringLiteral("Доступен");
  // The answer lives in this frame, so the list is copied out of it.
  co_return *targets;
}

// False, with a notice, when this build names no target to deliver to.
bool PushClient::_deliveryConfigured(const DeliveryTarget& target) {
  if (!target.platform.isEmpty() && !target.environment.isEmpty() && !target.app.isEmpty()) return true;
  _notice = QStringLiteral("В этой сборке не настроена доставка через ") + _serviceLabel + u'.';
  return false;
}

// False, with the module's status saying so, when the module does not
// deliver to this build's target.
bool PushClient::_deliveryOffered(const DeliveryTarget& target, const json& targets) {
  // Named arrays keep the bytes alive while the lambda compares them through plain pointers.
  const QByteArray platform = target.platform.toUtf8();
  const QByteArray environment = target.environment.toUtf8();
  const QByteArray app = target.app.toUtf8();
  // All three fields have to match within one entry. Entries with the right platform and app in
  // one and the right environment in another do not add up to an offer.
  const bool offered = std::any_of(targets.begin(), targets.end(), [&](const json& t) {
    return isText(member(t, "platform"), platform.constData()) &&
           isText(member(t, "environment"), environment.constData()) && isText(member(t, "app"), app.constData());
  });
  if (!offered) _moduleStatus = QStringLiteral("Для этой сборки доставка не настроена");
  return offered;
}

// Asks the system for the permission to notify.
QCoro::Task<> PushClient::_askPermission() {
  QPointer<PushClient> self(this);
  const QVariant asked = co_await _ask(QStringLiteral("request"));
  if (!self || !current()) co_return;
  const QString granted = asked.typeId() == QMetaType::QVariantMap ? textOf(asked.toMap(), "permission") : QString();
  // No usable answer to the prompt counts as a refusal, unlike in `_readHost`, where a missing
  // permission is "unknown". Neither value lets `_check` register.
  _permission = granted.isEmpty() ? QStringLiteral("blocked") : granted;
}

// Registers the system's delivery token with the push module under this
// installation's binding; the record is saved first, so a binding the
// server knows is never lost.
QCoro::Task<> PushClient::_register(DeliveryTarget target) {
  QPointer<PushClient> self(this);
  auto live = [&] { return self && current(); };
  QCoro::Task<std::optional<QVariant>> asking = limited(_ask(QStringLiteral("token")), kTokenLimit, _wait);
  std::optional<QVariant> reply = co_await std::move(asking);
  if (!live()) co_return;
  // Tested after `live()`, so a client whose session has changed ends quietly instead of failing.
  if (!reply) throw TimedOut{};
  QString token = reply->typeId() == QMetaType::QString ? reply->toString() : QString();
  reply.reset();
  // An answer that is not a text arrives here as an empty token. The upper limit is 4096
  // characters.
  if (token.isEmpty() || token.size() > 4096) throw Fault::malformed;
  // An existing binding is reused, so a repeated registration renews it and references issued for
  // it still match.
  if (!_binding) _binding = newId();
  // Raised for every attempt and saved before sending. If request 8 fails, the next one carries 9,
  // so a number that may have reached the server is not used again.
  ++_sequence;
  try {
    co_await _save();
  } catch (...) {
    wipe(token);
    throw;
  }
  // The session may have changed during the save; the token must not be registered for another
  // user.
  if (!live()) co_return;
  Form form{{QStringLiteral("platform"), target.platform},
            {QStringLiteral("environment"), target.environment},
            {QStringLiteral("app"), target.app},
            {QStringLiteral("binding"), *_binding},
            {QStringLiteral("seq"), QString::number(_sequence)},
            {QStringLiteral("token"), token}};
  wipe(token);
  json answer = co_await _hub->session().push(QStringLiteral("register"), std::move(form));
  if (!live()) co_return;
  // A positive expiry is the proof of registration. It is checked but not kept.
  const json* expires = member(answer, "expires");
  if (!expires || !expires->is_number_integer() || expires->get<qint64>() <= 0) throw Fault::malformed;
  _registered = true;
  _lastSuccess = QDateTime::currentDateTime();
}

QCoro::Task<> PushClient::test(bool refresh) {
  if (_withAlerts) co_return;
  // Named first: g++ 12 destroys temporaries inside co_await twice.
  std::function<QCoro::Task<>()> action = [this, refresh] { return _test(refresh); };
  QCoro::Task<> running = _run(std::move(action));
  co_await running;
}

// Starts a test with a new attempt id, or with `refresh` goes on asking about the last one. Either
// way it needs a registration confirmed by the server.
QCoro::Task<> PushClient::_test(bool refresh) {
  QPointer<PushClient> self(this);
  auto live = [&] { return self && current(); };
  if (!_registered || !_binding) co_return;
  if (!refresh) {
    _attempt = newId();
    _testStatus.reset();
  }
  if (!_attempt) co_return;
  // Copies, because `_attempt` can change during the awaits. Comparing the two tells this loop
  // whether it still follows the current attempt.
  const QString attempt = *_attempt;
  const QString binding = *_binding;
  for (int i = 0; i < kTestRequests; ++i) {
    if (i > 0) co_await _pause(1s);
    // The test notification can be opened while this loop waits, and `_confirmTest` then sets
    // "received". That is final, so asking further would be pointless.
    if (!live() || _testStatus == u"received" || _attempt != attempt) co_return;
    // Only the first request of a new attempt sends a notification; the others ask how it went.
    const QString name = i == 0 && !refresh ? QStringLiteral("test") : QStringLiteral("status");
    Form form;
    form.emplace_back(QStringLiteral("binding"), binding);
    form.emplace_back(QStringLiteral("attempt"), attempt);
    const json answer = co_await _hub->session().push(name, std::move(form));
    // Checked again after the answer, so a late "queued" does not overwrite a "received" set while
    // the request was out.
    if (!live() || _testStatus == u"received" || _attempt != attempt) co_return;
    if (!isText(member(answer, "correlation_id"), attempt.toLatin1().constData())) throw Fault::malformed;
    const json* status = member(answer, "status");
    if (!status || !status->is_string()) throw Fault::malformed;
    _testStatus = QString::fromStdString(status->get<std::string>());
    _notify();
    // "queued" and "sending" are the two states worth asking about again. Any other status ends
    // the loop, and after the fifth request the last one stays on display.
    if (_testStatus != u"queued" && _testStatus != u"sending") co_return;
  }
}

QCoro::Task<> PushClient::disable() {
  if (_withAlerts) co_return;
  // Named first: g++ 12 destroys temporaries inside co_await twice.
  std::function<QCoro::Task<>()> action = [this] { return _forget(); };
  QCoro::Task<> running = _run(std::move(action));
  co_await running;
}

QCoro::Task<> PushClient::settings() {
  if (_withAlerts) co_return;
  // Named first: g++ 12 destroys temporaries inside co_await twice.
  std::function<QCoro::Task<>()> action = [this] { return discard(_ask(QStringLiteral("settings"))); };
  QCoro::Task<> running = _run(std::move(action));
  co_await running;
}

// --- notifications ---------------------------------------------------------

QCoro::Task<> PushClient::_take() {
  QPointer<PushClient> self(this);
  QVariant taken;
  try {
    taken = co_await _ask(QStringLiteral("take"));
  } catch (const HostMissing&) {
    // A host without pushes has no waiting notification, so nothing is reported to the user.
    co_return;
  } catch (const HostFailed&) {
    co_return;
  }
  if (!self || !current() || !_binding) co_return;
  // A reference that does not match the binding is dropped, for example one sent for an earlier
  // registration.
  if (taken.typeId() == QMetaType::QString && _belongsToThisInstallation(taken.toString())) {
    _pending = taken.toString();
    // Saved before it is opened, so a notification survives a restart until `open` has dealt with
    // it.
    co_await _save();
    if (!self) co_return;
  }
  // Also fires for a reference that `_read` restored from the record, even when the host had
  // nothing new.
  if (current() && _pending && _onOpen) _onOpen();
}

QCoro::Task<> PushClient::_loadAndTake() {
  QPointer<PushClient> self(this);
  // `_onHost` does not await this task, so a failure has to end here as a notice. It also runs
  // outside `_run`, which would drop the notification while another action is busy.
  try {
    co_await _load();
    if (self && _usable()) co_await _take();
  } catch (...) {
    if (self && current()) {
      _notice = noticeFor(std::current_exception());
      _notify();
    }
  }
}

// The result says whether the method is known, not whether something was done: "opened" is
// accepted even when the client is no longer usable.
bool PushClient::_onHost(const QString& method, const QVariant&) {
  if (method == u"opened") {
    if (_usable()) _loadAndTake();
    return true;
  }
  if (method == u"rotated") {
    // Checking again fetches the current token from the host and registers it under the same
    // binding with a higher sequence number.
    if (_usable() && _binding) check();
    return true;
  }
  return false;
}

// Names the notification waiting to be opened, whichever way it came. `open` compares this value
// before and after its awaits to notice a newer one.
std::optional<QString> PushClient::_intent() const {
  if (_withAlerts) {
    if (_alerts && _alerts->pendingOpen()) return _alerts->pendingOpen()->token;
    return std::nullopt;
  }
  return _pending;
}

QCoro::Task<> PushClient::open(OpenCallbacks callbacks) {
  QPointer<PushClient> self(this);
  const std::optional<QString> reference = _intent();
  // True while the same notification is waiting, for the same session, with notifications still
  // on. It is asked again after each await and after the callbacks, since any of them can change
  // the answer.
  auto valid = [&] {
    if (!self || !current() || _intent() != reference) return false;
    return _withAlerts ? (_alerts && _alerts->enabled()) : _binding.has_value();
  };
  if (_opening || !reference || !valid()) co_return;
  // Allows one opening at a time. A notification that arrives meanwhile is picked up at the end of
  // this method.
  _opening = true;

  // Set once the notification has been dealt with, shown or given up. While it is false the
  // reference stays, so a later try can use it.
  bool clear = false;
  try {
    const json answer = co_await _openAnswer(*reference);
    if (valid()) {
      const json* test = member(answer, "test");
      if (test && test->is_boolean() && test->get<bool>()) {
        _confirmTest(answer);
        clear = true;
        if (callbacks.onTest) callbacks.onTest();
      } else if (isText(member(answer, "result"), "expired")) {
        clear = true;
        if (callbacks.onMessage) callbacks.onMessage(kExpiredText);
      } else {
        const qint64 id = openedMessageId(answer);
        ApiCall call;
        call.query = openedMessageQuery(id);
        // The answer gives just an id; the message is fetched to find out which conversation it
        // belongs to.
        const json fetched = co_await _hub->session().api(QStringLiteral("messages"), std::move(call));
        if (valid()) {
          const ConversationPtr chat = _openedChat(fetched, id);
          clear = true;
          if (callbacks.onChat) callbacks.onChat(chat, id);
        }
      }
    }
  } catch (...) {
    if (valid()) {
      // A message that cannot be shown is dropped with a text. Other failures, such as a lost
      // connection, keep the reference and offer a retry.
      if (givesUpOpening(std::current_exception())) {
        clear = true;
        if (callbacks.onMessage) callbacks.onMessage(kUnavailableText);
      } else if (callbacks.onRetry) {
        callbacks.onRetry();
      }
    }
  }
  // A callback may have destroyed the client.
  if (!self) co_return;

  // If a newer notification has replaced this one, `valid` is false and the newer one is left
  // alone.
  if (clear && valid()) {
    if (_withAlerts) {
      _alerts->clearPendingOpen();
    } else {
      _pending.reset();
      try {
        co_await _save();
      } catch (...) {
      }
      if (!self) co_return;
    }
  }
  // Cleared before the callback below, which may call `open` again at once.
  _opening = false;
  const std::optional<QString> now = _intent();
  // Reports a different notification that came in during this opening, when the guard at the top
  // would have turned it away. The same reference is not reported again, so a failed opening does
  // not loop; the retry is left to `onRetry`.
  if (current() && now && now != reference && _onOpen) _onOpen();
}

// What the notification is: a test, a message id, or expired.
QCoro::Task<json> PushClient::_openAnswer(QString reference) {
  if (_withAlerts) {
    // Relies on `open` having just confirmed a pending alert, with no suspension in between. The
    // local alert is then put into the same JSON form as the server's answer, so `open` handles
    // both alike.
    const LiveAlert alert = *_alerts->pendingOpen();
    if (QDateTime::currentDateTime() >= alert.expires) co_return json{{"result", "expired"}};
    // An alert with id 0 is the test alert and has no message behind it.
    if (alert.id == 0) co_return json{{"test", true}};
    co_return json{{"message_id", alert.id}};
  }
  Form form;
  form.emplace_back(QStringLiteral("binding"), *_binding);
  form.emplace_back(QStringLiteral("notification_ref"), std::move(reference));
  co_return co_await _hub->session().push(QStringLiteral("resolve"), std::move(form));
}

void PushClient::_confirmTest(const json& answer) {
  if (_withAlerts) {
    _alerts->confirmTest();
  } else {
    const json* correlation = member(answer, "correlation_id");
    // Without a remembered attempt, as after a restart, any test notification counts as received.
    // Otherwise it has to carry the current attempt's id, so an old test does not confirm a new
    // one.
    if (!_attempt || isText(correlation, _attempt->toLatin1().constData())) _testStatus = QStringLiteral("received");
  }
  _notify();
}

// The conversation of the one message fetched for a notification.
ConversationPtr PushClient::_openedChat(const json& fetched, qint64 id) {
  const json* messages = member(fetched, "messages");
  // The request asked for one message. None, or more than one, counts as rejected, and so the
  // notification is given up.
  if (!messages || !messages->is_array() || messages->size() != 1 || !messages->front().is_object())
    throw Fault::rejected;
  const json* got = member(messages->front(), "id");
  if (!got || !got->is_number_integer() || got->get<qint64>() != id) throw Fault::rejected;
  // A throwaway history turns the raw message into a conversation with its destination and title.
  // The result is then looked up in the hub's own history, so the caller does not get the
  // temporary object.
  ServerHistory one(_userId, _origin);
  one.replace(*messages);
  if (one.conversations().size() != 1) throw Fault::rejected;
  const ConversationPtr found = *one.conversations().begin();
  if (!found->destination) throw Fault::rejected;
  return _hub->history().chat(*found->destination, found->title, found->channel);
}

// --- life cycle ------------------------------------------------------------

QCoro::Task<> PushClient::start() {
  // A second call does nothing, which keeps the handler and the signal connection from being
  // installed twice.
  if (_started || !_usable()) co_return;
  _started = true;
  QPointer<PushClient> self(this);
  if (_withAlerts) {
    if (!_alerts) co_return;
    _alerts->setOpenCallback([self] {
      if (self && self->_usable() && self->_onOpen) self->_onOpen();
    });
    // Passes the alerts' changes on as this client's own, so listeners watch one signal in both
    // modes.
    connect(_alerts.data(), &DesktopAlerts::changed, this, &PushClient::changed);
    _alerts->start();
    co_return;
  }
  try {
    if (_channel) {
      // Installed before the record is read, so an event during the read is not lost: `_onHost`
      // waits for the same load.
      _channel->setHandler([self](const QString& method, const QVariant& argument) {
        return self ? self->_onHost(method, argument) : false;
      });
      _handlerInstalled = true;
    }
    co_await _load();
    if (!self || !_usable()) co_return;
    // The waiting notification comes before the registration check, so opening it does not wait
    // for the server.
    co_await _take();
    if (!self || !_usable()) co_return;
    _timer.start();
    co_await resume();
  } catch (...) {
    if (self && current()) {
      _notice = QStringLiteral("Не удалось прочитать настройки устройства.");
      _notify();
    }
  }
}

QCoro::Task<> PushClient::resume() {
  // Skipped while an action runs; the next timer tick tries again.
  if (!_usable() || _busy) co_return;
  QPointer<PushClient> self(this);
  if (_withAlerts) {
    if (!_alerts) co_return;
    co_await _alerts->refresh();
    if (self && _usable() && _alerts && _alerts->pendingOpen() && _onOpen) _onOpen();
    co_return;
  }
  try {
    co_await _load();
  } catch (...) {
    // check reports it through its notice.
  }
  if (!self || !_usable()) co_return;
  if (!_binding) {
    // After pushes were turned off, the one thing left to do is to deliver the revocations still
    // queued.
    if (!_revoke.empty()) co_await _flush();
  } else {
    co_await check();
  }
  // Offers an unopened notification again, for instance one whose opening failed for lack of a
  // connection.
  if (self && _usable() && _pending && _onOpen) _onOpen();
}

QCoro::Task<> PushClient::logout() {
  if (_loggedOut) co_return;
  _loggedOut = true;
  // Nothing new starts from here on; the revocation below still runs.
  _leaving = true;
  QPointer<PushClient> self(this);
  if (_withAlerts) {
    if (_alerts) _alerts->stop();
    _closed = true;
    co_return;
  }
  _timer.stop();
  if (_handlerInstalled && _channel) _channel->setHandler({});
  _handlerInstalled = false;
  // Does not go through `_run`, which would drop the revocation if another action were busy.
  // `_closed` stays false until the end because `current` depends on it, and `_flush` sends
  // nothing once that is false.
  if (current()) {
    bool failed = false;
    try {
      co_await _load();
      if (self) co_await _forget();
    } catch (...) {
      failed = true;
    }
    // Reached when the record could not be read or saved. In the first case `_forget` did not run,
    // so the host is told to clear here.
    if (failed && self) {
      try {
        co_await _ask(QStringLiteral("clear"));
      } catch (...) {
      }
    }
    if (failed && self) {
      try {
        // The stored record may still name the old binding, so it is removed as a whole. A failure
        // is ignored, as signing out must finish.
        co_await _store->remove(key());
      } catch (...) {
      }
    }
  }
  if (self) _closed = true;
}

// Stops at once without contacting the server: the binding stays registered and in the record for
// the next start. Coroutines still waiting find `current` false when they resume, and the
// listeners of `changed` are cut off.
void PushClient::dispose() {
  _closed = true;
  _timer.stop();
  if (_handlerInstalled && _channel) _channel->setHandler({});
  _handlerInstalled = false;
  if (_alerts) _alerts->dispose();
  disconnect(this, &PushClient::changed, nullptr, nullptr);
}

}  // namespace pellix
