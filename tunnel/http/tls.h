// TLS 1.2+ over a ByteStream with OpenSSL: the server is verified against
// the system's roots (or one given authority) and must match the host name.
#pragma once

#include <memory>
#include <string>

#include "http/stream.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace pellix::tunnel::http {

// Shared configuration of one tunnel's connections.
class TlsConfig {
 public:
  // Trusts the system's roots.
  static std::shared_ptr<TlsConfig> system();
  // Trusts only `der`, one certificate-authority certificate; nothing when
  // it is not exactly one such certificate.
  static std::shared_ptr<TlsConfig> onlyRoot(const std::string& der);
  ~TlsConfig();
  SSL_CTX* context() const { return _ctx; }

 private:
  explicit TlsConfig(SSL_CTX* ctx) : _ctx(ctx) {}
  SSL_CTX* _ctx;
};

enum class TlsFailure { none, certificate, io };

class TlsStream : public ByteStream {
 public:
  // Runs the handshake over `raw` for `host` (SNI and name check).
  static std::unique_ptr<TlsStream> connect(std::shared_ptr<ByteStream> raw, const TlsConfig& config,
                                            const std::string& host, TlsFailure& failure);
  ~TlsStream() override;
  std::size_t readSome(void* data, std::size_t size, std::error_code& ec) override;
  std::size_t writeSome(const void* data, std::size_t size, std::error_code& ec) override;
  void abort() override;

 private:
  struct State;
  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> _state;
};

}  // namespace pellix::tunnel::http
