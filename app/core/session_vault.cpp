/*
 * Keeps a session's credential as a small JSON record in the secure store and signs in again from
 * it. Saving needs a signed-in session; restoring needs one that has a discovered realm but not
 * yet a user. Both derive the record's key from the realm's origin and the route mode, so one
 * realm has separate records per route. A restored record is checked for shape and origin before
 * the session tries it, and one the server refuses is removed.
 */
#include "core/session_vault.h"

#include "core/address.h"
#include "core/fault.h"
#include "core/local_lab.h"
#include "core/session.h"

#include <nlohmann/json.hpp>

#include <string>

namespace pellix {

namespace {

std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// `port(443)` gives 443 for an origin without a port, so both spellings of the default port share
// one key; port 8443 on Chat.example gives "chat.example:8443".
QString authority(const QUrl& origin) {
  const int port = origin.port(443);
  QString text = origin.host().toLower();
  if (port != 443) text += u':' + QString::number(port);
  return text;
}

}  // namespace

QString SessionVault::key(const QUrl& origin, RouteMode mode) {
  if (mode == RouteMode::direct && origin == LabTransport::origin()) {
    return QStringLiteral("pellix.lab.session.v1");
  }
  return QStringLiteral("pellix.session.v2.") + QLatin1String(routeModeName(mode).data()) + u'.' + authority(origin);
}

bool SessionVault::allowed(const ZulipSession& session) {
  const auto& realm = session.realm();
  if (!realm) return false;
  // Canonical means that parsing the origin's own text gives the same address back.
  const auto canonical = serverAddress(realm->origin.toString());
  return canonical && *canonical == realm->origin;
}

QCoro::Task<> SessionVault::save(ZulipSession& session, SecureStore& store) {
  if (!allowed(session) || !session.userId() || !session.authorization()) throw Fault::login;
  const QUrl origin = session.realm()->origin;

  nlohmann::ordered_json record = {
      {"origin", utf8(origin.toString())},
      {"user", *session.userId()},
      {"authorization", utf8(*session.authorization())},
  };
  std::string text = record.dump();
  // `get_ref` reaches the string inside the record; `get` would hand `wipe` a mere copy.
  wipe(record["authorization"].get_ref<std::string&>());
  QString value = QString::fromStdString(text);
  wipe(text);
  co_await store.write(key(origin, session.mode()), value);
}

QCoro::Task<bool> SessionVault::restore(ZulipSession& session, SecureStore& store) {
  if (!allowed(session)) co_return false;
  // Origin and mode are copied before the first wait, since the session may change during it and
  // `forget` must hit the record that was read.
  const QUrl origin = session.realm()->origin;
  const RouteMode mode = session.mode();
  const QString recordKey = key(origin, mode);

  auto stored = co_await store.read(recordKey);
  if (!stored) co_return false;

  std::string text = utf8(*stored);
  wipe(*stored);
  // Text that is not JSON gives a discarded value here, which fails `is_object` below and ends as
  // StoredRecordError.
  nlohmann::json record = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  wipe(text);

  QString authorization;
  qint64 user = 0;
  QString recordOrigin;
  {
    const bool shaped = record.is_object() && record.contains("origin") && record["origin"].is_string() &&
                        record.contains("user") && record["user"].is_number_integer() &&
                        record.contains("authorization") && record["authorization"].is_string();
    if (shaped) {
      recordOrigin = QString::fromStdString(record["origin"].get<std::string>());
      user = record["user"].get<qint64>();
      auto& secret = record["authorization"].get_ref<std::string&>();
      authorization = QString::fromStdString(secret);
      wipe(secret);
    }
    if (!shaped) {
      if (record.is_object() && record.contains("authorization") && record["authorization"].is_string()) {
        wipe(record["authorization"].get_ref<std::string&>());
      }
      throw StoredRecordError();
    }
  }
  if (recordOrigin != origin.toString()) co_return false;

  // A handler cannot contain `co_await`, so the refusal is carried out of it in this flag and the
  // record is removed afterwards.
  bool refused = false;
  try {
    co_await session.restore(authorization, user);
  } catch (const Fault& fault) {
    wipe(authorization);
    if (fault != Fault::login) throw;
    refused = true;
  } catch (...) {
    wipe(authorization);
    throw;
  }
  wipe(authorization);
  if (!refused) co_return true;
  // Refused: this record will never work again.
  if (session.realm()) co_await forget(origin, mode, store);
  co_return false;
}

QCoro::Task<> SessionVault::forget(QUrl origin, RouteMode mode, SecureStore& store) {
  co_await store.remove(key(origin, mode));
}

}  // namespace pellix
