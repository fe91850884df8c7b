#include "core/session.h"

#include "core/answers.h"
#include "core/json_fields.h"
#include "core/scope_exit.h"

#include <utility>

namespace pellix {

struct ZulipSession::State {
  RouteGate gate;
  quint64 generation = 0;
  RouteMode mode = RouteMode::direct;
  std::optional<Realm> realm;
  std::optional<QString> authorization;
  std::optional<QString> fullName;
  std::optional<qint64> userId;
  std::optional<QString> avatarUrl;
};

namespace {

using State = ZulipSession::State;
using StatePtr = std::shared_ptr<State>;
using nlohmann::json;

bool signedIn(const State& s) { return s.realm && s.authorization && s.userId; }

// The gate and the mode are kept. Raising the generation is what makes requests still waiting end
// as stale.
void clearState(State& s) {
  ++s.generation;
  s.realm.reset();
  s.authorization.reset();
  s.fullName.reset();
  s.avatarUrl.reset();
  s.userId.reset();
}

QUrl endpoint(const QUrl& origin, const QString& apiPath) {
  QUrl address = origin;
  address.setPath(QStringLiteral("/api/v1/") + apiPath);
  return address;
}

// Overwrites our own copy of a secret; a copy still shared elsewhere detaches instead.
void wipe(QString& secret) {
  secret.fill(QChar(u'\0'));
  secret.clear();
}

// The limit is in UTF-8 bytes, not characters: 128 Cyrillic letters take 256 bytes and are
// refused.
bool safeUploadName(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u".." || name.toUtf8().size() > 255) return false;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (u < 32 || u == 127 || u == u'"' || u == u'\\' || u == u'/') return false;
    // Unicode direction controls, which can make a name appear in another order than it is stored.
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) return false;
  }
  return true;
}

QCoro::Task<qint64> identify(StatePtr s, Realm realm, QString authorization, quint64 generation,
                             std::optional<qint64> expected) {
  GateCall args;
  args.authorization = authorization;
  const json me = co_await s->gate.call(s->mode, endpoint(realm.origin, QStringLiteral("users/me")), std::move(args));
  if (s->generation != generation) throw Fault::stale;

  const auto id = me.find("user_id");
  const bool success = me.is_object() && textOf(me, "result") == QStringLiteral("success");
  if (!success || id == me.end() || !id->is_number_integer() || id->get<qint64>() <= 0) throw Fault::login;
  const qint64 userId = id->get<qint64>();
  if (expected && *expected != userId) throw Fault::login;

  s->fullName = textOf(me, "full_name");
  s->avatarUrl = textOf(me, "avatar_url");
  s->authorization = std::move(authorization);
  s->userId = userId;
  co_return userId;
}

QCoro::Task<Realm> discoverIn(StatePtr s, QUrl origin, RouteMode mode) {
  const auto canonical = serverAddress(origin.toString());
  if (!canonical || *canonical != origin) throw Fault::malformed;

  clearState(*s);
  s->mode = mode;
  const quint64 generation = s->generation;

  const json settings = co_await s->gate.call(mode, endpoint(origin, QStringLiteral("server_settings")), GateCall{});
  if (s->generation != generation) throw Fault::stale;

  if (!settings.is_object() || textOf(settings, "result") != QStringLiteral("success") ||
      isTrue(settings, "is_incompatible")) {
    throw Fault::unavailable;
  }
  const auto realmUrl = textOf(settings, "realm_url");
  if (!realmUrl || !realmUrl->startsWith(u"https://") || serverAddress(*realmUrl) != origin) {
    throw Fault::realmMismatch;
  }

  bool password = false;
  const auto methods = settings.find("authentication_methods");
  if (isTrue(settings, "email_auth_enabled") && methods != settings.end() && methods->is_object()) {
    password = isTrue(*methods, "password");
  }
  Realm realm{origin, password};
  s->realm = realm;
  co_return realm;
}

QCoro::Task<qint64> signInTo(StatePtr s, QString email, QString password) {
  if (!s->realm || !s->realm->passwordLogin) throw Fault::login;
  const Realm realm = *s->realm;
  s->authorization.reset();
  s->userId.reset();
  const quint64 generation = ++s->generation;

  GateCall args;
  args.form.emplace();
  args.form->emplace_back(QStringLiteral("username"), email);
  args.form->emplace_back(QStringLiteral("password"), password);
  json answer;
  try {
    answer = co_await s->gate.call(s->mode, endpoint(realm.origin, QStringLiteral("fetch_api_key")), std::move(args));
  } catch (...) {
    wipe(password);
    throw;
  }
  wipe(password);
  if (s->generation != generation) throw Fault::stale;

  const auto returnedEmail = textOf(answer, "email");
  auto apiKey = textOf(answer, "api_key");
  if (textOf(answer, "result") != QStringLiteral("success") || !returnedEmail || returnedEmail->isEmpty() || !apiKey ||
      apiKey->isEmpty()) {
    throw Fault::login;
  }
  QString authorization = basicAuthorization(*returnedEmail, *apiKey);
  wipe(*apiKey);
  co_return co_await identify(s, realm, std::move(authorization), generation, std::nullopt);
}

// Reuses a stored credential without a password. It takes effect only if the server confirms that
// it belongs to userId; that of another account ends as Fault::login.
QCoro::Task<qint64> restoreIn(StatePtr s, QString authorization, qint64 userId) {
  if (!s->realm || !authorization.startsWith(u"Basic ")) throw Fault::login;
  s->authorization.reset();
  s->userId.reset();
  const quint64 generation = ++s->generation;
  co_return co_await identify(s, *s->realm, std::move(authorization), generation, userId);
}

QCoro::Task<json> apiIn(StatePtr s, QString path, ApiCall args) {
  if (!signedIn(*s)) throw Fault::login;
  QUrl address = endpoint(s->realm->origin, path);
  if (!args.query.empty()) address.setQuery(QString::fromLatin1(encodeForm(args.query)), QUrl::StrictMode);

  // Edits and deletions are limited to certain paths and refused before anything is sent, as is
  // asking for both at once.
  if (args.patch && args.remove) throw Fault::unavailable;
  if (args.patch && !matches(messagePath(), path)) throw Fault::unavailable;
  if (args.remove && path != u"events" && !matches(messagePath(), path) && !matches(reactionPath(), path)) {
    throw Fault::unavailable;
  }

  const quint64 generation = s->generation;
  try {
    GateCall call;
    call.authorization = s->authorization;
    call.form = std::move(args.form);
    call.edit = args.patch;
    call.remove = args.remove;
    json answer = co_await s->gate.call(s->mode, std::move(address), std::move(call));
    if (s->generation != generation) throw Fault::stale;
    co_return answer;
  } catch (Fault fault) {
    // The generation is tested first, so a refusal of an old credential cannot sign out the
    // session that replaced it.
    if (s->generation != generation) throw Fault::stale;
    // Clearing raises the generation, so other waiting requests end as stale, while this caller
    // still receives the login fault.
    if (fault == Fault::login) clearState(*s);
    throw;
  }
}

// Unlike in apiIn, a login fault passes through without ending the sign-in. The presence of a form
// decides whether the request is checked as POST or GET.
QCoro::Task<json> pushIn(StatePtr s, QString name, std::optional<Form> form) {
  const QString path = QStringLiteral("pellix/push/") + name;
  if (!signedIn(*s)) throw Fault::login;
  if (!isPushRequest(path, form ? QStringLiteral("POST") : QStringLiteral("GET"))) throw Fault::rejected;

  const quint64 generation = s->generation;
  GateCall args;
  args.form = std::move(form);
  // Revoking must work for a credential the server no longer knows.
  if (name != u"revoke") args.authorization = s->authorization;
  json answer = co_await s->gate.call(s->mode, endpoint(s->realm->origin, path), std::move(args));
  if (s->generation != generation) throw Fault::stale;
  co_return answer;
}

std::optional<QUrl> avatarUriIn(const State& s, const QString& text) {
  if (!s.realm || text.isEmpty() || text.size() > 2048) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.hasFragment() || !url.userInfo().isEmpty()) return std::nullopt;
  // Text such as //host/path names a host without a scheme and is refused; a plain path is
  // resolved against the realm.
  const bool hasAuthority = !url.authority().isEmpty() || text.startsWith(u"//");
  if (hasAuthority && url.scheme().isEmpty()) return std::nullopt;

  const QUrl resolved = s.realm->origin.resolved(url);
  if (resolved.scheme() != u"https" || resolved.host().isEmpty() || !sameOrigin(resolved, s.realm->origin) ||
      !resolved.userInfo().isEmpty() || !isAvatarPath(resolved.path(QUrl::FullyEncoded))) {
    return std::nullopt;
  }
  return resolved;
}

QCoro::Task<QByteArray> avatarIn(StatePtr s, QUrl address) {
  if (!s->authorization || !s->userId || avatarUriIn(*s, address.toString(QUrl::FullyEncoded)) != address) {
    throw Fault::rejected;
  }
  const quint64 generation = s->generation;
  GateCall args;
  args.authorization = s->authorization;
  const json answer = co_await s->gate.call(s->mode, address, std::move(args));
  if (s->generation != generation) throw Fault::stale;

  const auto image = answer.find("image");
  if (image == answer.end() || !image->is_string()) throw Fault::malformed;
  const auto& text = image->get_ref<const std::string&>();
  if (text.size() > 1'398'104) throw Fault::malformed;
  auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw Fault::malformed;
  co_return *decoded;
}

QCoro::Task<FileResult> fileIn(StatePtr s, QUrl address, qint64 limit, std::shared_ptr<Transfer> transfer) {
  const ScopeExit clearAbort([t = transfer.get()] { t->clearAbort(); });

  if (!signedIn(*s)) throw Fault::login;
  if (!isUploadUri(address, s->realm->origin) || limit < 1 || limit > kMaxFileLimit) throw FileIssue::invalid;

  const quint64 generation = s->generation;
  FileResult result = co_await s->gate.file(s->mode, std::move(address), *s->authorization, limit, transfer);
  if (transfer->cancelled()) throw FileIssue::cancelled;
  if (s->generation != generation) throw Fault::stale;
  if (result.bytes.size() > limit) throw FileIssue::large;
  co_return result;
}

QCoro::Task<json> uploadIn(StatePtr s, PickedFile file, std::shared_ptr<Transfer> transfer, Progress onProgress) {
  const ScopeExit clearAbort([t = transfer.get()] { t->clearAbort(); });

  if (!signedIn(*s)) throw Fault::login;
  if (file.size > kMaxUploadBytes) throw FileIssue::large;
  if (file.size <= 0 || !safeUploadName(file.name)) throw FileIssue::invalid;

  const quint64 generation = s->generation;
  try {
    json answer = co_await s->gate.upload(s->mode, std::move(file), *s->authorization, transfer, std::move(onProgress));
    if (transfer->cancelled()) throw FileIssue::cancelled;
    if (s->generation != generation) throw Fault::stale;
    co_return answer;
  } catch (...) {
    if (transfer->cancelled()) throw FileIssue::cancelled;
    if (s->generation != generation) throw Fault::stale;
    try {
      throw;
    } catch (Fault fault) {
      if (fault == Fault::login) clearState(*s);
      throw;
    }
  }
}

}  // namespace

ZulipSession::ZulipSession(RouteGate gate) : _s(std::make_shared<State>()) { _s->gate = std::move(gate); }
ZulipSession::~ZulipSession() = default;

QCoro::Task<Realm> ZulipSession::discover(QUrl origin, RouteMode mode) {
  return discoverIn(_s, std::move(origin), mode);
}

QCoro::Task<qint64> ZulipSession::signIn(QString email, QString password) {
  return signInTo(_s, std::move(email), std::move(password));
}

QCoro::Task<qint64> ZulipSession::restore(QString authorization, qint64 userId) {
  return restoreIn(_s, std::move(authorization), userId);
}

QCoro::Task<nlohmann::json> ZulipSession::api(QString path, ApiCall args) {
  return apiIn(_s, std::move(path), std::move(args));
}

QCoro::Task<nlohmann::json> ZulipSession::push(QString name, std::optional<Form> form) {
  return pushIn(_s, std::move(name), std::move(form));
}

std::optional<QUrl> ZulipSession::avatarUri(const QString& text) const { return avatarUriIn(*_s, text); }

QCoro::Task<QByteArray> ZulipSession::avatar(QUrl address) { return avatarIn(_s, std::move(address)); }

QCoro::Task<FileResult> ZulipSession::file(QUrl address, qint64 limit, std::shared_ptr<Transfer> transfer) {
  // The coroutine uses the transfer without a null test, so a caller that gives none gets a fresh
  // one.
  if (!transfer) transfer = std::make_shared<Transfer>();
  return fileIn(_s, std::move(address), limit, std::move(transfer));
}

QCoro::Task<nlohmann::json> ZulipSession::upload(PickedFile file, std::shared_ptr<Transfer> transfer,
                                                 Progress onProgress) {
  if (!transfer) transfer = std::make_shared<Transfer>();
  return uploadIn(_s, std::move(file), std::move(transfer), std::move(onProgress));
}

void ZulipSession::clear() { clearState(*_s); }

quint64 ZulipSession::generation() const { return _s->generation; }
RouteMode ZulipSession::mode() const { return _s->mode; }
const std::optional<Realm>& ZulipSession::realm() const { return _s->realm; }
const std::optional<QString>& ZulipSession::authorization() const { return _s->authorization; }
const std::optional<QString>& ZulipSession::fullName() const { return _s->fullName; }
std::optional<qint64> ZulipSession::userId() const { return _s->userId; }
const std::optional<QString>& ZulipSession::avatarUrl() const { return _s->avatarUrl; }
// The qualified name reaches the free function, which the member of the same name would hide.
bool ZulipSession::signedIn() const { return pellix::signedIn(*_s); }
const RouteGate& ZulipSession::gate() const { return _s->gate; }

// Joins the parts with a colon and encodes them, so a and b give "Basic YTpi". The joined bytes
// are overwritten before returning; the result still carries the key in encoded form.
QString basicAuthorization(const QString& email, const QString& apiKey) {
  QByteArray pair = (email + u':' + apiKey).toUtf8();
  QString value = QStringLiteral("Basic ") + QString::fromLatin1(pair.toBase64());
  pair.fill('\0');
  return value;
}

}  // namespace pellix
