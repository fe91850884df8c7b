#include "core/session.h"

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

ZulipSession::ZulipSession(RouteGate gate) : _s(std::make_shared<State>()) { _s->gate = std::move(gate); }
ZulipSession::~ZulipSession() = default;

QCoro::Task<Realm> ZulipSession::discover(QUrl, RouteMode) { throw Fault::unavailable; co_return Realm{}; }
QCoro::Task<qint64> ZulipSession::signIn(QString, QString) { throw Fault::login; co_return 0; }
QCoro::Task<qint64> ZulipSession::restore(QString, qint64) { throw Fault::login; co_return 0; }
QCoro::Task<nlohmann::json> ZulipSession::api(QString, ApiCall) { throw Fault::login; co_return nlohmann::json(); }
QCoro::Task<nlohmann::json> ZulipSession::push(QString, std::optional<Form>) { throw Fault::login; co_return nlohmann::json(); }
std::optional<QUrl> ZulipSession::avatarUri(const QString&) const { return std::nullopt; }
QCoro::Task<QByteArray> ZulipSession::avatar(QUrl) { throw Fault::rejected; co_return QByteArray(); }
QCoro::Task<FileResult> ZulipSession::file(QUrl, qint64, std::shared_ptr<Transfer>) { throw Fault::login; co_return FileResult{}; }
QCoro::Task<nlohmann::json> ZulipSession::upload(PickedFile, std::shared_ptr<Transfer>, Progress) { throw Fault::login; co_return nlohmann::json(); }
void ZulipSession::clear() { ++_s->generation; }

quint64 ZulipSession::generation() const { return _s->generation; }
RouteMode ZulipSession::mode() const { return _s->mode; }
const std::optional<Realm>& ZulipSession::realm() const { return _s->realm; }
const std::optional<QString>& ZulipSession::authorization() const { return _s->authorization; }
const std::optional<QString>& ZulipSession::fullName() const { return _s->fullName; }
std::optional<qint64> ZulipSession::userId() const { return _s->userId; }
const std::optional<QString>& ZulipSession::avatarUrl() const { return _s->avatarUrl; }
bool ZulipSession::signedIn() const { return _s->realm && _s->authorization && _s->userId; }
const RouteGate& ZulipSession::gate() const { return _s->gate; }

QString basicAuthorization(const QString& email, const QString& apiKey) {
  return QStringLiteral("Basic ") + QString::fromLatin1((email + u':' + apiKey).toUtf8().toBase64());
}

}  // namespace pellix
