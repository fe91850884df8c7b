// HTTP/1.1 over TLS to one server through a dialer of the caller's: a small
// pool of idle connections, no proxy, no redirects, gzip answers decoded
// when the client offered gzip itself.
//
// Every exchange runs in a Scope; when the scope ends, the connection is
// aborted, which ends any blocked read or write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/stream.h"
#include "http/tls.h"
#include "scope.h"

namespace pellix::tunnel::http {

// A failed exchange, named by the library's error word ("certificate",
// "route", "dns", "realmMismatch" or "unavailable").
struct Failure : std::runtime_error {
  explicit Failure(std::string word) : std::runtime_error(word), word(std::move(word)) {}
  std::string word;
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;  // path and query, sent byte for byte
  std::vector<Header> headers;
  std::string body;
  // A streamed body: `length` bytes pulled from `source`, which returns
  // how many bytes it wrote (0 at its end or on a failure).
  std::function<std::size_t(char*, std::size_t)> source;
  std::uint64_t length = 0;
  ~Request();
};

// Opens a byte stream to host:port, or throws Failure.
using Dialer = std::function<std::shared_ptr<ByteStream>(const std::string& host, std::uint16_t port,
                                                         const std::shared_ptr<Scope>& scope)>;

struct ClientConfig {
  std::string host;
  std::uint16_t port = 443;
  Dialer dial;
  std::shared_ptr<TlsConfig> tls;
  std::chrono::milliseconds handshakeLimit{7000};
  std::chrono::milliseconds idleLimit{45000};
  std::size_t maxIdle = 4;
  std::uint32_t headerLimit = 65536;
};

class Connection;

// An answer whose body is read on demand. Dropping it returns the
// connection to the pool only when the body was read to its end.
class Response {
 public:
  enum class Read { done, more, failed };

  ~Response();
  int status() const;
  // The first value of a header, or nothing.
  std::optional<std::string> header(const std::string& name) const;
  // The length the server declared for the body as it travels.
  std::optional<std::uint64_t> declaredLength() const;
  // Appends at most `max` body bytes (decoded) to `out`: done when the body
  // ended, more when `max` was reached first, failed on a broken or
  // cancelled read.
  Read read(std::string& out, std::size_t max);

 private:
  friend class Client;
  struct State;
  explicit Response(std::unique_ptr<State> state);
  std::unique_ptr<State> _state;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> make(ClientConfig config);
  ~Client();
  // Sends one request in `scope`; throws Failure when no answer arrives.
  std::unique_ptr<Response> send(const Request& request, const std::shared_ptr<Scope>& scope);
  // Closes every idle connection.
  void closeIdle();

 private:
  friend class Response;
  explicit Client(ClientConfig config);
  std::unique_ptr<Connection> take();
  std::unique_ptr<Connection> dial(const std::shared_ptr<Scope>& scope);
  void giveBack(std::unique_ptr<Connection> connection);
  void prune();

  ClientConfig _config;
  std::mutex _mutex;
  std::vector<std::unique_ptr<Connection>> _idle;
};

}  // namespace pellix::tunnel::http
