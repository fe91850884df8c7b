/*
 * Runs a Python chat server as a child process for tests and steers it over a plain HTTP control
 * port on the local machine. The constructor blocks until the server has written ready.json, then
 * takes the ports from it and the first user from the server's state; the origins and credentials
 * are answered from these stored values. Reading the request log, resetting, adding a switch and
 * shutting down go through control(), one blocking connection per call. Failures on the way are
 * thrown as runtime errors, except in the destructor.
 */
#include "chat_server.h"

#include "run_task.h"

#include "core/fault.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

namespace pellix::testing {

// Rethrows the exception so that its type picks the text; the pointer must not be null.
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (Fault f) {
    return toString(f);
  } catch (FileIssue i) {
    return toString(i);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown";
  }
}

// Header names are compared without regard to case, and the first match wins when a name repeats.
std::optional<QString> Received::header(const QString& name) const {
  for (const auto& [n, v] : headers) {
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return std::nullopt;
}

TestChatServer::TestChatServer() {
  if (!_dir.isValid()) throw std::runtime_error("no temporary folder");
  const QString folder = _dir.filePath(QStringLiteral("server"));
  // The server's errors reach the test output, while its standard output is thrown away.
  _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  _process.setStandardOutputFile(QProcess::nullDevice());
  _process.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(PELLIX_TEST_SERVER_SCRIPT), QStringLiteral("--state"), folder,
                  QStringLiteral("--exit-with-parent"),
                  // The build's label, so revocations agree with the client.
                  QStringLiteral("--push-revocation-label"), QStringLiteral(PELLIX_PUSH_REVOCATION_LABEL)});
  if (!_process.waitForStarted(10'000)) throw std::runtime_error("the test chat server did not start");

  // The server writes ready.json once every port listens.
  QFile ready(folder + QStringLiteral("/ready.json"));
  QDeadlineTimer deadline(20'000);
  while (!ready.exists()) {
    // A server that has died ends the wait at once instead of using up the 20 seconds.
    if (deadline.hasExpired() || _process.state() == QProcess::NotRunning) {
      throw std::runtime_error("the test chat server did not come up (is this inside tests/tools/netns-run?)");
    }
    QThread::msleep(20);
  }
  if (!ready.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read ready.json");
  const auto info = nlohmann::json::parse(ready.readAll().toStdString());
  _httpsPort = info.at("https_port").get<int>();
  _untrustedPort = info.at("untrusted_port").get<int>();
  _controlPort = info.at("control_port").get<int>();
  _silentPort = info.at("silent_port").get<int>();
  // state() goes through the control port, so that port must be read first. at(0) throws when the
  // server lists no user.
  _user = state().at("users").at(0);
}

TestChatServer::~TestChatServer() {
  if (_process.state() != QProcess::NotRunning) {
    try {
      // A destructor must not throw, so a failed request is dropped; the timed wait and the kill
      // below still end the process.
      control("POST", "/shutdown");
    } catch (...) {
    }
    if (!_process.waitForFinished(5'000)) {
      _process.kill();
      _process.waitForFinished(5'000);
    }
  }
}

QString TestChatServer::origin() const {
  // 443 is the https default and is left out; another port, such as 8443, is appended after a
  // colon.
  return _httpsPort == 443 ? QStringLiteral("https://chat.pellix.test")
                           : QStringLiteral("https://chat.pellix.test:%1").arg(_httpsPort);
}

QString TestChatServer::untrustedOrigin() const {
  return QStringLiteral("https://chat.pellix.test:%1").arg(_untrustedPort);
}

QString TestChatServer::silentOrigin() const { return QStringLiteral("https://chat.pellix.test:%1").arg(_silentPort); }

nlohmann::json TestChatServer::control(const QByteArray& method, const QByteArray& path, const QByteArray& body) const {
  // A blocking HTTP/1.0 exchange: no event loop runs while a test reads the log.
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(_controlPort));
  if (!socket.waitForConnected(5'000)) throw std::runtime_error("control port unreachable");
  socket.write(method + ' ' + path + " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
  socket.waitForBytesWritten(5'000);
  QByteArray reply;
  // An HTTP/1.0 reply ends when the server closes the connection, so reading goes on until the
  // socket is closed and drained. Ten seconds without data end it too.
  while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
    if (!socket.waitForReadyRead(10'000) && socket.bytesAvailable() == 0) break;
    reply += socket.readAll();
  }
  const qsizetype split = reply.indexOf("\r\n\r\n");
  if (split < 0) throw std::runtime_error("bad control answer");
  // The split is at the first of the four separator bytes, so the body starts 4 further on.
  return nlohmann::json::parse(reply.mid(split + 4).toStdString());
}

std::vector<Received> TestChatServer::requests() const {
  std::vector<Received> out;
  for (const auto& r : control("GET", "/requests")) {
    Received rec;
    rec.method = QString::fromStdString(r.at("method").get<std::string>());
    rec.path = QString::fromStdString(r.at("path").get<std::string>());
    rec.query = QString::fromStdString(r.at("query").get<std::string>());
    for (const auto& h : r.at("headers")) {
      rec.headers.emplace_back(QString::fromStdString(h.at(0).get<std::string>()),
                               QString::fromStdString(h.at(1).get<std::string>()));
    }
    // The body arrives as base64, since a JSON string cannot hold arbitrary bytes.
    rec.body = QByteArray::fromBase64(QByteArray::fromStdString(r.at("body").get<std::string>()));
    rec.port = r.at("port").get<int>();
    out.push_back(std::move(rec));
  }
  return out;
}

void TestChatServer::reset() { control("POST", "/reset"); }

void TestChatServer::addSwitch(const nlohmann::json& spec) {
  control("POST", "/switch", QByteArray::fromStdString(spec.dump()));
}

nlohmann::json TestChatServer::state() const { return control("GET", "/state"); }

QString TestChatServer::email() const { return QString::fromStdString(_user.at("email").get<std::string>()); }
QString TestChatServer::password() const { return QString::fromStdString(_user.at("password").get<std::string>()); }
QString TestChatServer::apiKey() const { return QString::fromStdString(_user.at("api_key").get<std::string>()); }
qint64 TestChatServer::userId() const { return _user.at("user_id").get<qint64>(); }

}  // namespace pellix::testing
