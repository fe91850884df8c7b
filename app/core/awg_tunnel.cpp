#include "core/awg_tunnel.h"

#include "core/address.h"
#include "core/answers.h"
#include "core/local_lab.h"

#include <QByteArray>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

#include <exception>
#include <utility>

namespace pellix {

namespace {

using Json = nlohmann::json;

// Holds no state of its own, so library() can hand the same instance to several tunnels.
class BoundLibrary : public AwgNative {
 public:
  QCoro::Task<Json> call(Json request) override { return nativeAwg(std::move(request)); }
  QCoro::Task<FileResult> download(Json request) override { return nativeDownload(std::move(request)); }
};

std::string utf8(const QString& text) { return text.toStdString(); }

// URL-safe Base64 of `n` bytes from the system's secure source.
QString randomId(int n) {
  QByteArray bytes(n, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::KeepTrailingEquals));
}

QString newSessionId() { return randomId(24); }      // 32 characters
QString newTransferToken() { return randomId(16); }  // 24 characters, padded

// Reduces an exception to the one kind that screens show. Anything that is not a Fault, such as
// AwgBindingError, becomes unavailable; _connect has already unwrapped a GatewayOpenFailure before
// it gets here.
Fault faultOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (Fault f) {
    return f;
  } catch (...) {
    return Fault::unavailable;
  }
}

// Sends "cancelFile" and forgets the outcome: the transfer ends on its own way.
QCoro::Task<> cancelFile(std::shared_ptr<AwgNative> native, QString id, QString token) {
  // Callers discard this task, so the arguments are taken by value to live in the coroutine
  // itself, and a failure has nobody to report to.
  try {
    Json request = {{"op", "cancelFile"}, {"id", utf8(id)}, {"token", utf8(token)}};
    co_await native->call(std::move(request));
  } catch (...) {
  }
}

// The shared state of one upload's progress poll.
struct UploadPoll {
  // Set by upload once its own call has returned; a progress answer that arrives later is then
  // dropped.
  bool ended = false;
  // True while one "uploadProgress" is unanswered, which makes the timer skip its tick.
  bool running = false;
};

// Asks once for the bytes sent and reports them. The tunnel is held weakly and locked only after
// the reply, and a failed call leaves the reply null, which has no "body" and so ends quietly.
QCoro::Task<> pollProgress(std::shared_ptr<UploadPoll> poll, std::weak_ptr<AwgTunnel> tunnel,
                           std::shared_ptr<AwgNative> native, QString id, QString token, quint64 generation,
                           std::shared_ptr<Transfer> transfer, Progress onProgress) {
  poll->running = true;
  Json reply;
  try {
    Json request = {{"op", "uploadProgress"}, {"id", utf8(id)}, {"token", utf8(token)}};
    reply = co_await native->call(std::move(request));
  } catch (...) {
  }
  // Cleared before the early exits below, or one unusable reply would block all later ticks.
  poll->running = false;
  if (poll->ended || (transfer && transfer->cancelled())) co_return;
  const auto self = tunnel.lock();
  if (!self || self->generation() != generation) co_return;
  const auto body = reply.find("body");
  if (body == reply.end() || !body->is_object()) co_return;
  const auto sent = body->find("sent");
  if (sent == body->end() || !sent->is_number_integer()) co_return;
  const auto count = sent->get<std::int64_t>();
  // Zero and negative counts are not reported.
  if (count > 0 && onProgress) onProgress(count);
}

bool isPushPath(const QString& path) { return path.startsWith(QStringLiteral("/api/v1/pellix/push/")); }

// The reply's body, moved out (null when there is none).
Json takeBody(Json& reply) {
  const auto it = reply.find("body");
  return it == reply.end() ? Json() : std::move(*it);
}

}  // namespace

// Created at first use and shared from then on; the language makes this initialisation run once
// even with several threads.
std::shared_ptr<AwgNative> AwgNative::library() {
  static const auto bound = std::make_shared<BoundLibrary>();
  return bound;
}

// An address that serverAddress would rewrite is refused, so the origin sent to the library is
// already in canonical form.
bool vpnTarget(const QUrl& address) {
  if (!address.isValid() || address.isEmpty()) return false;
  const auto canonical = serverAddress(address.toString());
  return canonical && *canonical == address;
}

std::shared_ptr<AwgTunnel> AwgTunnel::create(QUrl origin, SecureStore& store, std::shared_ptr<AwgNative> native,
                                             Clock clock) {
  // make_shared needs a public constructor; the private Tag keeps outside code from using it, so
  // that shared_from_this has an owner to find.
  return std::make_shared<AwgTunnel>(Tag{}, std::move(origin), store, std::move(native), std::move(clock));
}

AwgTunnel::AwgTunnel(Tag, QUrl origin, SecureStore& store, std::shared_ptr<AwgNative> native, Clock clock)
    : _origin(origin), _store(origin, store), _native(std::move(native)), _clock(std::move(clock)) {}

AwgTunnel::~AwgTunnel() = default;

QDateTime AwgTunnel::now() const { return _clock ? _clock() : QDateTime::currentDateTime(); }

void AwgTunnel::notify() {
  if (!_stopped) emit changed();
}

// --- opening -------------------------------------------------------------

QCoro::Task<> AwgTunnel::ensureReady() {
  // Keeps the tunnel alive across the waits below, even if the caller lets go of it.
  const auto self = shared_from_this();
  if (_stopped || _changing) throw Fault::vpnRequired;
  if (verified()) co_return;
  if (!_pending) {
    // Within the pause the last fault is repeated without a new open. After a failure at
    // 12:00:00.000, a call at 12:00:03.999 fails here and one at 12:00:04.000 tries again.
    if (_retryNotBefore && now() < *_retryNotBefore) throw _lastFault.value_or(Fault::vpnRequired);
    _pending = Flight<>::run(_openForReady());
    // An open that ended before it was stored must not stay pending.
    if (_pending->done()) _pending.reset();
  }
  // The open has already ended, so its outcome is read from the members instead of from a flight.
  if (!_pending) {
    if (verified()) co_return;
    throw _lastFault.value_or(Fault::vpnRequired);
  }
  // A copy, because _openForReady resets _pending while callers are still waiting on the flight.
  const Flight<> flight = *_pending;
  co_await flight;
}

QCoro::Task<> AwgTunnel::_openForReady() {
  const auto self = shared_from_this();
  std::optional<Fault> failed;
  try {
    co_await _restore();
  } catch (...) {
    failed = faultOf(std::current_exception());
  }
  // A missing profile counts as a failure too and starts the same pause.
  if (failed) {
    _lastFault = failed;
    _retryNotBefore = now().addMSecs(kCoolDownMs);
  }
  // Reset before notify, so that listeners already see opening() as false.
  _pending.reset();
  notify();
  if (failed) throw *failed;
}

QCoro::Task<> AwgTunnel::_restore() {
  std::optional<ProfileRecord> record = co_await _store.read();
  if (!record) throw Fault::vpnRequired;
  // The profile came from the store, so there is no need to save it again.
  co_await _connect(record->profile, record->name, false);
}

// Opens a session, optionally stores the profile, and only then publishes the session. With
// `report` false the recorded gateway attempts stay as they are, which lets a fallback open leave
// those of the failed profile in place.
QCoro::Task<> AwgTunnel::_connect(QString profile, std::optional<QString> name, bool save, bool report) {
  const auto self = shared_from_this();
  if (report) _attempts.clear();
  if (_stopped || !vpnTarget(_origin)) {
    wipe(profile);
    throw Fault::vpnRequired;
  }
  // Raising the number also invalidates work started under the previous session.
  const quint64 generation = ++_generation;
  // The id is chosen on this side, so the same id can name the session in a "close" if a later
  // step fails.
  const QString id = newSessionId();

  Json request = {{"op", "open"}, {"id", utf8(id)}, {"origin", utf8(_origin.toString())}, {"profile", utf8(profile)}};
  if (sameOrigin(_origin, LabTransport::origin())) request["ca"] = "";
  // True when another open, a retirement or stop overtook this one; tested after each wait on the
  // way to publishing.
  const auto moved = [&] { return generation != _generation || _stopped; };

  bool opened = false;
  std::exception_ptr failure;
  std::optional<GatewayOpenFailure> gateway;
  try {
    co_await _native->call(std::move(request));
    // From here on the library holds a session, and any later failure has to close it.
    opened = true;
    if (moved()) throw Fault::vpnRequired;
    const QDateTime at = now();
    // Stored before the session id is set: if the write fails, the tunnel never counts as verified
    // and is closed below.
    if (save) co_await _store.write(profile, name.value_or(QString()), at);
    if (moved()) throw Fault::vpnRequired;
    _sessionId = id;
    _profileName = name;
    _verifiedAt = at;
    _lastFault.reset();
    _retryNotBefore.reset();
  } catch (const GatewayOpenFailure& g) {
    gateway = g;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and on failure alike, before anything is thrown.
  wipe(profile);
  if (gateway) {
    if (report && !_stopped && generation == _generation) _attempts = gateway->attempts;
    throw gateway->fault;
  }
  if (!failure) co_return;
  // C++ does not allow co_await inside a catch handler, so the close waits until here. Its own
  // failure is ignored in favour of the first one.
  if (opened) {
    try {
      Json close = {{"op", "close"}, {"id", utf8(id)}};
      co_await _native->call(std::move(close));
    } catch (...) {
    }
  }
  std::rethrow_exception(failure);
}

QCoro::Task<> AwgTunnel::_retire() {
  const auto self = shared_from_this();
  // The id is taken before the wait, so verified() turns false at once and a second call finds
  // nothing to close.
  const std::optional<QString> id = std::exchange(_sessionId, std::nullopt);
  // Raised even without a session, to catch an open under way: one that started as generation 8
  // finds 9 afterwards, closes its own session and throws vpnRequired.
  ++_generation;
  if (!id) co_return;
  try {
    Json close = {{"op", "close"}, {"id", utf8(*id)}};
    co_await _native->call(std::move(close));
  } catch (...) {
  }
}

// --- requests ------------------------------------------------------------

QCoro::Task<Json> AwgTunnel::send(QUrl address, QString method, std::optional<Form> form,
                                  std::optional<QString> authorization) {
  const auto self = shared_from_this();
  if (!verified() || !sameOrigin(address, _origin) || !address.userInfo().isEmpty() || address.hasFragment()) {
    throw Fault::vpnRequired;
  }
  const quint64 generation = _generation;
  Json request = {{"op", "send"},
                  {"id", utf8(*_sessionId)},
                  {"url", utf8(address.toString(QUrl::FullyEncoded))},
                  {"method", utf8(method)}};
  if (form) {
    Json fields = Json::object();
    for (const auto& [key, value] : *form) fields[utf8(key)] = utf8(value);
    request["form"] = std::move(fields);
  }
  if (authorization) {
    request["authorization"] = utf8(*authorization);
    wipe(*authorization);
  }

  const QString path = address.path(QUrl::FullyEncoded);
  const bool push = isPushPath(path);
  const bool avatar = isAvatarPath(path);
  std::optional<Fault> failed;
  std::exception_ptr other;
  Json answer;
  try {
    Json reply = co_await _native->call(std::move(request));
    if (generation != _generation || !verified()) throw Fault::vpnRequired;
    const auto statusIt = reply.find("status");
    const int status = statusIt != reply.end() && statusIt->is_number_integer() ? statusIt->get<int>() : 0;
    Json body = takeBody(reply);
    if (push) {
      answer = pushAnswer(status, std::move(body));
    } else {
      if (avatar && status != 200) throw Fault::rejected;
      answer = restAnswer(status, std::move(body), path);
    }
  } catch (Fault f) {
    failed = f;
  } catch (...) {
    other = std::current_exception();
  }
  if (other) std::rethrow_exception(other);
  if (!failed) co_return answer;

  if (generation != _generation) throw Fault::vpnRequired;
  const Fault kind = *failed;
  const bool refusal = kind == Fault::queue || kind == Fault::login || kind == Fault::rejected || kind == Fault::rate;
  if (!push && !avatar && !refusal) {
    // The tunnel is broken: the next request opens a new one.
    _lastFault = kind;
    QCoro::Task<> retiring = _retire();
    notify();
    co_await std::move(retiring);
  }
  throw kind;
}

QCoro::Task<Json> AwgTunnel::exchange(QUrl address, std::optional<Form> form, std::optional<QString> authorization) {
  // Only the presence of a form counts, so an empty one is still a POST.
  const QString method = form ? QStringLiteral("POST") : QStringLiteral("GET");
  return send(std::move(address), method, std::move(form), std::move(authorization));
}

QCoro::Task<Json> AwgTunnel::patch(QUrl address, std::optional<Form> form, std::optional<QString> authorization) {
  return send(std::move(address), QStringLiteral("PATCH"), std::move(form), std::move(authorization));
}

QCoro::Task<Json> AwgTunnel::remove(QUrl address, std::optional<Form> form, std::optional<QString> authorization) {
  return send(std::move(address), QStringLiteral("DELETE"), std::move(form), std::move(authorization));
}

// --- profile changes -----------------------------------------------------

QCoro::Task<> AwgTunnel::_change(std::function<QCoro::Task<>()> action) {
  const auto self = shared_from_this();
  // Changes do not queue: a second one fails while the first runs.
  if (_changing || _stopped) throw Fault::vpnRequired;
  // Set before the first wait; it makes verified() false and ensureReady fail until the change
  // ends.
  _changing = true;
  notify();
  // Lets a running open finish first, so that _retire below closes the session it made. Its
  // failure does not matter here.
  if (_pending) {
    const Flight<> running = *_pending;
    try {
      co_await running;
    } catch (...) {
    }
  }
  co_await _retire();
  // A pause left by an earlier failed open must not outlast the change.
  _retryNotBefore.reset();
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) _lastFault = faultOf(failure);
  // Cleared before notify, so that listeners see the final state.
  _changing = false;
  notify();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AwgTunnel::check() {
  // The lambda captures a bare `this`, which _change keeps alive until the action has ended.
  return _change([this] { return _restore(); });
}

QCoro::Task<> AwgTunnel::inspect(QString profile) {
  const auto self = shared_from_this();
  if (!vpnTarget(_origin)) {
    wipe(profile);
    throw Fault::realmMismatch;
  }
  Json request = {{"op", "inspect"}, {"origin", utf8(_origin.toString())}, {"profile", utf8(profile)}};
  wipe(profile);
  // The reply's content is not used; returning without a throw means the profile was accepted.
  co_await _native->call(std::move(request));
}

QCoro::Task<> AwgTunnel::replace(QString profile, QString name) {
  const auto self = shared_from_this();
  // Done before _change, so a refused profile leaves the current tunnel running.
  QCoro::Task<> inspecting = inspect(profile);
  co_await std::move(inspecting);
  // The action and its task are named: g++ 12 destroys a closure made inside
  // a co_await expression twice, which here released the caller's copies of
  // the profile text while the page still held them.
  std::function<QCoro::Task<>()> action = [this, profile, name] { return _replaceAction(profile, name); };
  QCoro::Task<> changing = _change(std::move(action));
  co_await std::move(changing);
  wipe(profile);
}

QCoro::Task<> AwgTunnel::_replaceAction(QString profile, QString name) {
  // Read before anything is written; if this fails, the new profile is not tried.
  std::optional<ProfileRecord> old = co_await _store.read();
  std::exception_ptr failure;
  try {
    co_await _connect(profile, name, true);
  } catch (...) {
    failure = std::current_exception();
  }
  wipe(profile);
  if (!failure) co_return;
  if (old && !_stopped) {
    // A storage fault can come from writing the new record, so the old one is written back with
    // its former time, or a null time when that is absent or unreadable.
    if (faultOf(failure) == Fault::storage) {
      const QDateTime verified =
          old->verified ? ProfileStore::parseVerified(*old->verified).value_or(QDateTime()) : QDateTime();
      try {
        co_await _store.write(old->profile, old->name.value_or(QString()), verified);
      } catch (...) {
      }
    }
    try {
      // Not saved, and not reported, so attempts() still describes the new profile's failure.
      co_await _connect(old->profile, old->name, false, false);
    } catch (...) {
    }
  }
  // The new profile's failure is thrown even when the old tunnel is open again; _change then
  // records it as the last fault, which the fallback had cleared.
  std::rethrow_exception(failure);
}

QCoro::Task<> AwgTunnel::removeProfile() {
  return _change([this] { return _removeAction(); });
}

QCoro::Task<> AwgTunnel::_removeAction() {
  // When the deletion throws, the name and time below stay, matching the record that may still be
  // stored.
  co_await _store.remove();
  _profileName.reset();
  _verifiedAt.reset();
  _lastFault.reset();
}

QCoro::Task<> AwgTunnel::load() {
  const auto self = shared_from_this();
  const std::optional<ProfileRecord> record = co_await _store.read();
  _profileName = record ? record->name : std::nullopt;
  // A time set by an open in this session takes precedence over the stored one.
  if (!_verifiedAt && record && record->verified) _verifiedAt = ProfileStore::parseVerified(*record->verified);
  notify();
}

QCoro::Task<> AwgTunnel::stop() {
  const auto self = shared_from_this();
  if (_stopped) co_return;
  // Set before the wait, so a second call returns at once and an open under way gives up.
  _stopped = true;
  co_await _retire();
  disconnect(this, &AwgTunnel::changed, nullptr, nullptr);
}

// --- files ---------------------------------------------------------------

QCoro::Task<FileResult> AwgTunnel::download(QUrl address, QString authorization, qint64 limit,
                                            std::shared_ptr<Transfer> transfer) {
  const auto self = shared_from_this();
  if (!verified() || !isUploadUri(address, _origin)) throw Fault::vpnRequired;
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  const QString id = *_sessionId;
  const quint64 generation = _generation;
  const QString token = newTransferToken();
  // The abort captures the library and ids instead of the tunnel, so it does not extend the
  // tunnel's life.
  if (transfer) transfer->setAbort([native = _native, id, token] { cancelFile(native, id, token); });

  Json request = {{"id", utf8(id)},
                  {"token", utf8(token)},
                  {"url", utf8(address.toString(QUrl::FullyEncoded))},
                  {"authorization", utf8(authorization)},
                  {"limit", limit}};
  wipe(authorization);
  std::optional<FileResult> result;
  std::exception_ptr failure;
  try {
    result = co_await _native->download(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  // The token is finished, so a later cancel must not send a request for it.
  if (transfer) transfer->clearAbort();
  // The order matters: cancelling can itself make the call fail, so it is tested first, then a
  // replaced session, and only then the call's own error.
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  if (generation != _generation || !verified()) throw Fault::vpnRequired;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

QCoro::Task<Json> AwgTunnel::upload(PickedFile file, QString authorization, std::shared_ptr<Transfer> transfer,
                                    Progress onProgress) {
  const auto self = shared_from_this();
  if (!verified()) throw Fault::vpnRequired;
  const QString id = *_sessionId;
  const quint64 generation = _generation;
  const QString token = newTransferToken();
  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  if (transfer) transfer->setAbort([native = _native, id, token] { cancelFile(native, id, token); });

  // Progress: one "uploadProgress" at a time, every 180 ms, while it runs.
  auto poll = std::make_shared<UploadPoll>();
  QTimer timer;
  timer.setInterval(kProgressPollMs);
  const std::weak_ptr<AwgTunnel> weak = self;
  QObject::connect(&timer, &QTimer::timeout, &timer,
                   [poll, weak, native = _native, id, token, generation, transfer, onProgress] {
                     if (poll->running || poll->ended) return;
                     if (transfer && transfer->cancelled()) {
                       cancelFile(native, id, token);
                       return;
                     }
                     pollProgress(poll, weak, native, id, token, generation, transfer, onProgress);
                   });
  timer.start();

  Json request = {{"op", "upload"},          {"id", utf8(id)},
                  {"token", utf8(token)},    {"authorization", utf8(authorization)},
                  {"path", utf8(file.path)}, {"name", utf8(file.name)},
                  {"limit", file.size}};
  wipe(authorization);
  Json reply;
  std::exception_ptr failure;
  try {
    reply = co_await _native->call(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  poll->ended = true;
  timer.stop();
  if (transfer) transfer->clearAbort();

  if (transfer && transfer->cancelled()) throw FileIssue::cancelled;
  if (!verified() || generation != _generation) throw Fault::vpnRequired;
  if (failure) std::rethrow_exception(failure);
  const auto statusIt = reply.find("status");
  const int status = statusIt != reply.end() && statusIt->is_number_integer() ? statusIt->get<int>() : 0;
  co_return uploadAnswer(status, takeBody(reply));
}

}  // namespace pellix
