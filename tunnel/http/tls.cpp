#include "http/tls.h"

#include "http/system_roots.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace pellix::tunnel::http {

namespace {

// A BIO whose reads and writes go to the ByteStream underneath.
int bioWrite(BIO* bio, const char* data, int size) {
  auto* stream = static_cast<ByteStream*>(BIO_get_data(bio));
  // With no retry flag set, OpenSSL takes the -1 below as a final failure and not as a request to
  // call again.
  BIO_clear_retry_flags(bio);
  std::error_code ec;
  std::size_t n = stream->writeSome(data, std::size_t(size), ec);
  if (ec || n == 0) return -1;
  return int(n);
}

int bioRead(BIO* bio, char* data, int size) {
  auto* stream = static_cast<ByteStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  std::error_code ec;
  std::size_t n = stream->readSome(data, std::size_t(size), ec);
  if (ec) return -1;
  return int(n);
}

// OpenSSL flushes the BIO during the handshake and fails it unless the answer is positive; the
// other commands get 0 for unsupported.
long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* streamMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pellix-stream");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

SSL_CTX* baseContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn);
  return ctx;
}

}  // namespace

std::shared_ptr<TlsConfig> TlsConfig::system() {
  SSL_CTX* ctx = baseContext();
  if (!ctx) return nullptr;
  trustSystemRoots(ctx);
  return std::shared_ptr<TlsConfig>(new TlsConfig(ctx));
}

std::shared_ptr<TlsConfig> TlsConfig::onlyRoot(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, long(der.size()));
  if (!cert) return nullptr;
  // d2i_X509 moves p past what it parsed, so a single byte after the certificate leaves p short of
  // the end and the input is refused.
  bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  bool authority = (X509_get_extension_flags(cert) & EXFLAG_CA) != 0 && X509_check_ca(cert) == 1;
  if (!whole || !authority) {
    X509_free(cert);
    return nullptr;
  }
  SSL_CTX* ctx = baseContext();
  X509_STORE* store = ctx ? X509_STORE_new() : nullptr;
  if (!store || X509_STORE_add_cert(store, cert) != 1) {
    X509_STORE_free(store);
    SSL_CTX_free(ctx);
    X509_free(cert);
    return nullptr;
  }
  // The store took its own reference, so only ours is dropped here. The context then owns the
  // store, and as the system's paths were never loaded, this root is the only one trusted.
  X509_free(cert);
  SSL_CTX_set_cert_store(ctx, store);
  return std::shared_ptr<TlsConfig>(new TlsConfig(ctx));
}

TlsConfig::~TlsConfig() { SSL_CTX_free(_ctx); }

struct TlsStream::State {
  std::shared_ptr<ByteStream> raw;
  SSL* ssl = nullptr;
  // Runs before the members are destroyed, so the session and its BIO are gone before raw, to
  // which the BIO holds only a plain pointer.
  ~State() { SSL_free(ssl); }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : _state(std::move(state)) {}
TlsStream::~TlsStream() = default;

std::unique_ptr<TlsStream> TlsStream::connect(std::shared_ptr<ByteStream> raw, const TlsConfig& config,
                                              const std::string& host, TlsFailure& failure) {
  failure = TlsFailure::io;
  auto state = std::make_unique<State>();
  state->raw = std::move(raw);
  state->ssl = SSL_new(config.context());
  if (!state->ssl) return nullptr;
  BIO* bio = BIO_new(streamMethod());
  if (!bio) return nullptr;
  BIO_set_data(bio, state->raw.get());
  SSL_set_bio(state->ssl, bio, bio);
  if (SSL_set_tlsext_host_name(state->ssl, host.c_str()) != 1 || SSL_set1_host(state->ssl, host.c_str()) != 1)
    return nullptr;
  SSL_set_hostflags(state->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  ERR_clear_error();
  if (SSL_connect(state->ssl) != 1) {
    if (SSL_get_verify_result(state->ssl) != X509_V_OK) failure = TlsFailure::certificate;
    ERR_clear_error();
    return nullptr;
  }
  failure = TlsFailure::none;
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(state)));
}

std::size_t TlsStream::readSome(void* data, std::size_t size, std::error_code& ec) {
  ec.clear();
  std::size_t got = 0;
  ERR_clear_error();
  if (SSL_read_ex(_state->ssl, data, size, &got) == 1) return got;
  int err = SSL_get_error(_state->ssl, 0);
  ERR_clear_error();
  // Only the peer's TLS close message counts as a clean end. A raw stream that just stops becomes
  // an error, so a body without a declared length can't be cut short unnoticed.
  if (err == SSL_ERROR_ZERO_RETURN) return 0;
  ec = std::make_error_code(std::errc::connection_reset);
  return 0;
}

std::size_t TlsStream::writeSome(const void* data, std::size_t size, std::error_code& ec) {
  ec.clear();
  std::size_t put = 0;
  ERR_clear_error();
  if (SSL_write_ex(_state->ssl, data, size, &put) == 1) return put;
  ERR_clear_error();
  ec = std::make_error_code(std::errc::connection_reset);
  return 0;
}

void TlsStream::abort() { _state->raw->abort(); }

}  // namespace pellix::tunnel::http
