/*
 * Answers three Zulip API paths from constants in memory, without any network call. exchange()
 * reduces the address to its origin and matches it with one of two organisations, whose record
 * supplies the values for the answer. The key handed out by fetch_api_key is the one
 * demoAuthorization() builds its expected header from, so a key obtained from one organisation is
 * refused by users/me of the other. Failed checks and unknown paths end in a thrown Fault, not in
 * an error object.
 */
#include "core/local_lab.h"

#include "core/fault.h"

#include <QSettings>
#include <QVariant>

#include <string>

namespace pellix {

namespace {

using json = nlohmann::json;

// Reserved for documentation (never a real network), so a demo origin can
// never be confused with a server somebody runs.
constexpr auto kHostA = "north.pellix.example";
constexpr auto kHostB = "south.pellix.example";
constexpr auto kDemoEmail = "demo@pellix.example";
constexpr auto kDefaultPassword = "marmalade";

// The reference is valid for the whole run, because it is bound to the static objects inside
// originA() and originB().
struct Organisation {
  const QUrl& origin;
  const char* apiKey;
  qint64 userId;
  bool gitlab;  // A offers one external sign-in method, B none
};

std::optional<Organisation> organisationOf(const QUrl& address) {
  // The origin only: scheme, host and port (path, query and user info aside).
  QUrl origin;
  origin.setScheme(address.scheme().toLower());
  origin.setHost(address.host().toLower());
  // A missing port reads as 443 and 443 is never stored, so an https address with or without :443
  // gives the same origin. Port 8443 stays in and matches neither organisation.
  const int port = address.port(443);
  if (port != 443) origin.setPort(port);
  if (origin == LocalLab::originA()) return Organisation{LocalLab::originA(), "q-fen", 101, true};
  if (origin == LocalLab::originB()) return Organisation{LocalLab::originB(), "r-fen", 203, false};
  return std::nullopt;
}

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

std::optional<QString> field(const std::optional<Form>& form, const char* name) {
  if (!form) return std::nullopt;
  // The first field of that name wins. A missing form or field gives nullopt, which equals no
  // string, so the sign-in comparison then fails.
  for (const auto& [key, value] : *form) {
    if (key == QLatin1String(name)) return value;
  }
  return std::nullopt;
}

QString demoAuthorization(const Organisation& org) {
  const QByteArray pair = (LocalLab::demoEmail() + u':' + QLatin1String(org.apiKey)).toUtf8();
  return QStringLiteral("Basic ") + QString::fromLatin1(pair.toBase64());
}

json serverSettings(const Organisation& org) {
  // Starts as an array so that an organisation without external methods reports an empty list, not
  // null.
  json methods = json::array();
  if (org.gitlab) methods.push_back({{"name", "gitlab"}, {"login_url", "/accounts/login/social/gitlab"}});
  return {
      {"result", "success"},
      {"realm_url", utf8(org.origin.toString())},
      {"email_auth_enabled", true},
      {"zulip_feature_level", 500},
      {"zulip_version", "12.3"},
      {"authentication_methods", {{"password", true}}},
      {"external_authentication_methods", methods},
  };
}

}  // namespace

const QUrl& LocalLab::originA() {
  static const QUrl origin(QStringLiteral("https://") + QLatin1String(kHostA));
  return origin;
}

const QUrl& LocalLab::originB() {
  static const QUrl origin(QStringLiteral("https://") + QLatin1String(kHostB));
  return origin;
}

QString LocalLab::hostA() { return QLatin1String(kHostA); }
QString LocalLab::hostB() { return QLatin1String(kHostB); }

bool LocalLab::isDemo(const QUrl& origin) { return origin == originA() || origin == originB(); }

QString LocalLab::demoEmail() { return QLatin1String(kDemoEmail); }

QString LocalLab::demoPassword() {
  const QVariant stored = QSettings().value(QStringLiteral("demo.password"));
  // A stored value that is empty or not a string counts as unset.
  if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty()) return stored.toString();
  return QLatin1String(kDefaultPassword);
}

QCoro::Task<json> LocalLab::exchange(QUrl address, std::optional<Form> form, std::optional<QString> authorization) {
  const auto org = organisationOf(address);
  if (!org) throw Fault::unavailable;

  const QString path = address.path();
  if (path == u"/api/v1/server_settings") co_return serverSettings(*org);

  if (path == u"/api/v1/fetch_api_key") {
    if (field(form, "username") == demoEmail() && field(form, "password") == demoPassword()) {
      co_return json{{"result", "success"}, {"email", kDemoEmail}, {"api_key", org->apiKey}};
    }
    throw Fault::login;
  }

  if (path == u"/api/v1/users/me") {
    // The header must match in full, including the "Basic " prefix and its case.
    if (authorization && *authorization == demoAuthorization(*org)) {
      co_return json{{"result", "success"}, {"user_id", org->userId}};
    }
    throw Fault::login;
  }

  throw Fault::login;
}

const QUrl& LabTransport::origin() {
  static const QUrl origin(QStringLiteral("https://lab.pellix.localhost:18443"));
  return origin;
}

}  // namespace pellix
