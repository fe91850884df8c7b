// A TLS server on loopback with a test authority made at test time, and a
// tunnel whose HTTP client reaches it over a kernel socket: the relay and
// the transfers run unchanged on top.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tunnel.h"

namespace pellix::tunnel::test {

// Certificates made once per test run with the openssl program.
struct TestPki {
  std::string dir;
  std::string caDer;  // the authority, DER
  std::string caPem() const { return dir + "/ca.pem"; }
  std::string serverCert() const { return dir + "/server.pem"; }
  std::string serverKey() const { return dir + "/server.key"; }
  std::string otherCert() const { return dir + "/other.pem"; }  // signed by another authority
  std::string otherKey() const { return dir + "/other.key"; }
  static const TestPki& get();
};

struct ServerRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  virtual bool write(const std::string& bytes) = 0;
  // Hangs up after the answer.
  virtual void close() = 0;
};

// Answers each request by writing raw bytes; may block to stall.
using Handler = std::function<void(const ServerRequest&, ServerConnection&)>;

class TlsServer {
 public:
  // bodyPauseMs: a pause before each piece of a request body is read (a slow uplink).
  explicit TlsServer(Handler handler, bool otherAuthority = false, int bodyPauseMs = 0);
  ~TlsServer();
  std::uint16_t port() const { return _port; }
  int bodyPauseMs() const { return _bodyPauseMs; }
  int connections() const { return _connections.load(); }
  std::vector<ServerRequest> requests();
  // Makes stalled handlers give up.
  void stop();

 private:
  void serve(int fd);
  Handler _handler;
  int _bodyPauseMs = 0;
  int _listener = -1;
  std::uint16_t _port = 0;
  std::atomic<int> _connections{0};
  std::atomic<bool> _stopping{false};
  void* _ctx = nullptr;
  std::thread _acceptor;
  std::mutex _mutex;
  std::vector<std::thread> _threads;
  std::vector<int> _fds;
  std::vector<ServerRequest> _requests;
};

// "HTTP/1.1 <status>" with the headers and a body of fixed length.
std::string answer(int status, const std::string& body,
                   const std::string& headers = "Content-Type: application/json\r\n");

inline constexpr const char* kHost = "chat.pellix.test";

// A tunnel to `server` under origin https://chat.pellix.test:<port>.
std::shared_ptr<Tunnel> loopbackTunnel(const TlsServer& server);

}  // namespace pellix::tunnel::test
