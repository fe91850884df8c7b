// The relay's reading of a server's answer: status line, headers (over-long
// ones too), fixed, chunked and open-ended bodies, gzip, the JSON and image
// checks. A TLS server in this process answers the relayed request with the
// input's bytes over a socket pair.
//
// Input: one setup byte, then the raw answer.
//   bit 0: an image request (else a JSON one)
//   bits 1-3: the answer is written in pieces of 2^n bytes (7: at once)
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "relay.h"

namespace {

using namespace pellix::tunnel;

constexpr const char* kHost = "chat.pellix.test";

// A test authority and a server certificate for kHost, made in memory.
struct Pki {
  std::string caDer;
  SSL_CTX* server = nullptr;
};

X509* certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey, bool authority) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), authority ? 1 : 2);
  X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (authority) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_subject_alt_name, (std::string("DNS:") + kHost).c_str());
  }
  X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
  return cert;
}

const Pki& pki() {
  static Pki p = [] {
    std::signal(SIGPIPE, SIG_IGN);  // a side that hangs up must not end the run
    Pki out;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    X509* ca = certificate(caKey, "Pellix fuzz authority", nullptr, nullptr, true);
    X509* leaf = certificate(leafKey, kHost, ca, caKey, false);
    unsigned char* der = nullptr;
    int n = i2d_X509(ca, &der);
    out.caDer.assign(reinterpret_cast<char*>(der), std::size_t(n));
    OPENSSL_free(der);
    out.server = SSL_CTX_new(TLS_server_method());
    if (!ca || !leaf || SSL_CTX_use_certificate(out.server, leaf) != 1 ||
        SSL_CTX_use_PrivateKey(out.server, leafKey) != 1)
      std::abort();
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(leafKey);
    return out;
  }();
  return p;
}

class SocketStream final : public http::ByteStream {
 public:
  explicit SocketStream(int fd) : _fd(fd) {}
  ~SocketStream() override { ::close(_fd); }
  std::size_t readSome(void* data, std::size_t size, std::error_code& ec) override {
    ssize_t n = ::recv(_fd, data, size, 0);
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

// Reads the request head, writes `answer` in pieces, ends its side, then
// waits for the client to hang up.
void serve(int fd, std::string answer, std::size_t piece) {
  SSL* ssl = SSL_new(pki().server);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      std::size_t n = 0;
      if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) != 1) break;
      head.append(buffer, n);
    }
    for (std::size_t done = 0; done < answer.size();) {
      std::size_t n = 0;
      if (SSL_write_ex(ssl, answer.data() + done, std::min(piece, answer.size() - done), &n) != 1) break;
      done += n;
    }
    SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    std::size_t n = 0;
    while (SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1) {
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Pki& keys = pki();
  bool image = data[0] & 1;
  int shift = (data[0] >> 1) & 7;
  std::size_t piece = shift == 7 ? std::size_t(1) << 30 : std::size_t(1) << shift;
  std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  std::thread server(serve, fds[1], std::move(answer), piece);
  int clientFd = fds[0];

  Result result;
  {
    Tunnel tunnel;
    tunnel.origin = *parseOrigin(std::string("https://") + kHost);
    http::ClientConfig config;
    config.host = kHost;
    config.tls = http::TlsConfig::onlyRoot(keys.caDer);
    config.dial = [&clientFd](const std::string&, std::uint16_t, const std::shared_ptr<Scope>&) {
      if (clientFd < 0) throw http::Failure("unavailable");  // one connection per input
      auto stream = std::make_shared<SocketStream>(clientFd);
      clientFd = -1;
      return stream;
    };
    tunnel.client = http::Client::make(std::move(config));
    Call call;
    call.method = "GET";
    call.url = tunnel.origin.text + (image ? "/user_avatars/2/avatar.png" : "/api/v1/users/me");
    result = relay(tunnel, tunnel.root->child(std::chrono::seconds(10)), call);
    tunnel.client->closeIdle();
  }
  if (clientFd >= 0) ::close(clientFd);
  server.join();

  // One failure word, or an answer with a status (not judged here: Beast
  // takes any three digits) and a JSON body.
  if (!result.error.empty()) {
    const std::string& w = result.error;
    if (w != "unavailable" && w != "malformed" && w != "realmMismatch" && w != "certificate") std::abort();
  } else if (image) {
    bool known = result.status == 200 || result.status == 404 || result.status == 413 || result.status == 415;
    if (!known || (result.status == 200 && !validJson(result.body))) std::abort();
  } else if (result.status < 0 || result.status > 999 || !validJson(result.body)) {
    std::abort();
  }
  return 0;
}
