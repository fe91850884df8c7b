// Starts the test chat server (tests/server/chat_server.py) for one test
// program and reads what it received. Needs the namespace of
// tests/tools/netns-run, where chat.pellix.test is loopback and the test CA
// is trusted.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::testing {

// One request as the server saw it.
struct Received {
  QString method;
  QString path;
  QString query;
  std::vector<std::pair<QString, QString>> headers;  // in the order received
  QByteArray body;
  int port = 0;

  // The first value of a header (case-insensitive name), or none.
  std::optional<QString> header(const QString& name) const;
};

class TestChatServer {
 public:
  // Starts the server; throws std::runtime_error when it does not come up.
  TestChatServer();
  ~TestChatServer();

  TestChatServer(const TestChatServer&) = delete;
  TestChatServer& operator=(const TestChatServer&) = delete;

  // "https://chat.pellix.test" and the origin whose certificate nobody trusts.
  QString origin() const;
  QString untrustedOrigin() const;
  // An origin that accepts connections and never answers.
  QString silentOrigin() const;

  // Every request received since the last reset, in order.
  std::vector<Received> requests() const;
  // Forgets the requests and the switches.
  void reset();
  // Adds a switch that changes the answer of matching requests (see
  // tests/server/pellixtest/switches.py).
  void addSwitch(const nlohmann::json& spec);
  // Users, API keys and stored uploads.
  nlohmann::json state() const;

  // The first test user's e-mail, password, API key and id.
  QString email() const;
  QString password() const;
  QString apiKey() const;
  qint64 userId() const;

  // The control port's answer to one request; for extensions of the server.
  nlohmann::json control(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) const;

 private:
  QTemporaryDir _dir;
  QProcess _process;
  int _httpsPort = 0;
  int _untrustedPort = 0;
  int _controlPort = 0;
  int _silentPort = 0;
  nlohmann::json _user;
};

}  // namespace pellix::testing
