#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pellix::tunnel::test {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A kernel TCP connection; abort() shuts it down from any thread.
class SocketStream final : public http::ByteStream {
 public:
  // Takes over the descriptor, which the destructor closes. abort() only shuts it down, so the
  // number stays reserved while another thread is still inside recv or send.
  explicit SocketStream(int fd) : _fd(fd) {}
  ~SocketStream() override { ::close(_fd); }
  std::size_t readSome(void* data, std::size_t size, std::error_code& ec) override {
    ssize_t n = ::recv(_fd, data, size, 0);
    // After abort() the shutdown makes recv return 0, which would look like an ordinary end of
    // stream; the flag turns it into an error. Without an abort, 0 with no error is the peer's
    // end.
    if (n < 0 || _aborted) {
      ec = std::make_error_code(std::errc::connection_aborted);
      return 0;
    }
    return std::size_t(n);
  }
  std::size_t writeSome(const void* data, std::size_t size, std::error_code& ec) override {
    ssize_t n = ::send(_fd, data, size, MSG_NOSIGNAL);
    if (n <= 0 || _aborted) {
      ec = std::make_error_code(std::errc::connection_aborted);
      return 0;
    }
    return std::size_t(n);
  }
  void abort() override {
    _aborted = true;
    ::shutdown(_fd, SHUT_RDWR);
  }

 private:
  int _fd;
  std::atomic<bool> _aborted{false};
};

class SslConnection final : public ServerConnection {
 public:
  SslConnection(SSL* ssl, int fd) : _ssl(ssl), _fd(fd) {}
  void close() override { ::shutdown(_fd, SHUT_RDWR); }
  bool write(const std::string& bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      std::size_t n = 0;
      if (SSL_write_ex(_ssl, bytes.data() + done, bytes.size() - done, &n) != 1) return false;
      done += n;
    }
    return true;
  }

 private:
  SSL* _ssl;
  int _fd;
};

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const TestPki& TestPki::get() {
  // Built on the first call; concurrent callers wait for it, and if a step throws, the next call
  // starts again.
  static TestPki pki = [] {
    TestPki p;
    char dir[] = "/tmp/pellix-tunnel-pki-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    p.dir = dir;
    std::string d = p.dir;
    auto authority = [&](const std::string& name) {
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
          "/CN=" +
          name +
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
          "-keyout " +
          d + "/" + name + ".key -out " + d + "/" + name + ".pem 2>/dev/null");
    };
    auto leaf = [&](const std::string& ca, const std::string& name) {
      run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + std::string(kHost) +
          " -keyout " + d + "/" + name + ".key -out " + d + "/" + name + ".csr 2>/dev/null");
      // The temporary stream closes at the end of this statement, so the file is complete when
      // openssl reads it. Signing takes the host names from here.
      std::ofstream(d + "/" + name + ".ext")
          << "subjectAltName=DNS:" << kHost << ",DNS:lab.pellix.localhost\nbasicConstraints=CA:FALSE\n";
      run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/" + ca + ".pem -CAkey " + d + "/" + ca +
          ".key -CAcreateserial -days 2 -extfile " + d + "/" + name + ".ext -out " + d + "/" + name +
          ".pem 2>/dev/null");
    };
    authority("ca");
    authority("otherca");
    // Both leaves carry the same host names and differ in their signer, so a client that rejects
    // "other" does so over trust, not over the name.
    leaf("ca", "server");
    leaf("otherca", "other");
    run("openssl x509 -in " + d + "/ca.pem -outform DER -out " + d + "/ca.der");
    p.caDer = readFile(d + "/ca.der");
    // An atexit handler cannot capture, so the path lives in a static. It is constructed before
    // the handler is registered and therefore destroyed after it has run.
    static std::string made = d;
    std::atexit([] { std::system(("rm -rf " + made).c_str()); });
    return p;
  }();
  return pki;
}

// `headers` is pasted in as it stands, so each line in it must end in CRLF. The length is counted
// in bytes: a body of "{}" gives "Content-Length: 2".
std::string answer(int status, const std::string& body, const std::string& headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TlsServer::TlsServer(Handler handler, bool otherAuthority, int bodyPauseMs)
    : _handler(std::move(handler)), _bodyPauseMs(bodyPauseMs) {
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
  const TestPki& pki = TestPki::get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  std::string cert = otherAuthority ? pki.otherCert() : pki.serverCert();
  std::string key = otherAuthority ? pki.otherKey() : pki.serverKey();
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("server certificate");
  _ctx = ctx;
  _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind lets the kernel pick a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This has to come before listen, as accepted sockets inherit the size from the listener.
  if (bodyPauseMs) {
    // A small receive window, so the pauses hold the sender back at once.
    int size = 65536;
    ::setsockopt(_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (::bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(_listener, 16) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len);
  _port = ntohs(addr.sin_port);
  _acceptor = std::thread([this] {
    for (;;) {
      int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // Counted before the handshake, so a connection that later fails TLS still counts.
      ++_connections;
      std::lock_guard lock(_mutex);
      _fds.push_back(fd);
      _threads.emplace_back([this, fd] { serve(fd); });
    }
  });
}

// The order matters: ending the listener makes accept4 fail, and once the acceptor is joined
// nothing adds to _fds or _threads. Shutting the connections down then wakes threads blocked in a
// read. A handler that waits on something else must be released by the test first, or the join
// waits for it.
TlsServer::~TlsServer() {
  stop();
  ::shutdown(_listener, SHUT_RDWR);
  ::close(_listener);
  _acceptor.join();
  {
    std::lock_guard lock(_mutex);
    for (int fd : _fds) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : _threads) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(_ctx));
}

void TlsServer::stop() { _stopping = true; }

std::vector<ServerRequest> TlsServer::requests() {
  std::lock_guard lock(_mutex);
  return _requests;
}

void TlsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(_ctx));
  SSL_set_fd(ssl, fd);
  SslConnection connection(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buffer;
    char chunk[16384];
    for (;;) {
      // One request: the head, then a body of Content-Length bytes.
      std::size_t end;
      // Searches before reading, because the previous round may have left part or all of the next
      // request in the buffer.
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        std::size_t n = 0;
        if (SSL_read_ex(ssl, chunk, sizeof chunk, &n) != 1) goto done;
        buffer.append(chunk, n);
      }
      ServerRequest request;
      std::istringstream head(buffer.substr(0, end));
      std::string line;
      std::getline(head, line);
      std::istringstream first(line);
      first >> request.method >> request.target;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[lower(line.substr(0, colon))] = value;
      }
      buffer.erase(0, end + 4);
      // Only Content-Length frames a body here; without it the body is empty and whatever follows
      // the head is read as the next request.
      std::size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
      while (buffer.size() < length) {
        std::size_t n = 0;
        // Each read yields at most 16384 bytes, so a 65536-byte body costs at least four pauses
        // when none of it arrived with the head.
        if (_bodyPauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(_bodyPauseMs));
        if (SSL_read_ex(ssl, chunk, sizeof chunk, &n) != 1) goto done;
        buffer.append(chunk, n);
      }
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        // Recorded before the handler runs, so requests() shows it even while the handler stalls.
        // The lock is released first, since a blocked handler would otherwise hold up requests()
        // and the acceptor.
        std::lock_guard lock(_mutex);
        _requests.push_back(request);
      }
      _handler(request, connection);
      if (_stopping) break;
    }
  }
done:
  SSL_free(ssl);
  ::shutdown(fd, SHUT_RDWR);
}

std::shared_ptr<Tunnel> loopbackTunnel(const TlsServer& server) {
  auto tunnel = std::make_shared<Tunnel>();
  std::string origin = "https://" + std::string(kHost) + ":" + std::to_string(server.port());
  tunnel->origin = *parseOrigin(origin);
  http::ClientConfig config;
  config.host = kHost;
  config.port = server.port();
  config.tls = http::TlsConfig::onlyRoot(TestPki::get().caDer);
  bool paced = server.bodyPauseMs() > 0;
  // Takes the place of name lookup: the test host is never resolved, and the connection goes to
  // 127.0.0.1. `paced` is copied, so the callback keeps no reference to the server.
  config.dial = [paced](const std::string& host, std::uint16_t port, const std::shared_ptr<Scope>&) {
    if (host != kHost) throw http::Failure("realmMismatch");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (paced) {
      // Small buffers on our side too, so the body leaves as the server reads it.
      int size = 65536;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // No stream owns the descriptor yet, so the failing path closes it itself.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw http::Failure("unavailable");
    }
    return std::make_shared<SocketStream>(fd);
  };
  tunnel->client = http::Client::make(std::move(config));
  return tunnel;
}

}  // namespace pellix::tunnel::test
