// A pass-through stand-in for the client's TLS layer, linked into the relay
// target in place of http/tls.cpp: every name that file defines is defined
// here, so the linker never pulls it from the library (a missing one would
// fail the link with a duplicate, not slip through). The bytes of the
// answer then reach the HTTP parser as they would after decryption, without
// a handshake per input.
#include "http/tls.h"

namespace pellix::tunnel::http {

std::shared_ptr<TlsConfig> TlsConfig::system() { return std::shared_ptr<TlsConfig>(new TlsConfig(nullptr)); }

std::shared_ptr<TlsConfig> TlsConfig::onlyRoot(const std::string&) {
  return std::shared_ptr<TlsConfig>(new TlsConfig(nullptr));
}

TlsConfig::~TlsConfig() = default;

struct TlsStream::State {
  std::shared_ptr<ByteStream> raw;
};

TlsStream::TlsStream(std::unique_ptr<State> state) : _state(std::move(state)) {}
TlsStream::~TlsStream() = default;

std::unique_ptr<TlsStream> TlsStream::connect(std::shared_ptr<ByteStream> raw, const TlsConfig&, const std::string&,
                                              TlsFailure& failure) {
  failure = TlsFailure::none;
  auto state = std::make_unique<State>();
  state->raw = std::move(raw);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(state)));
}

std::size_t TlsStream::readSome(void* data, std::size_t size, std::error_code& ec) {
  return _state->raw->readSome(data, size, ec);
}

std::size_t TlsStream::writeSome(const void* data, std::size_t size, std::error_code& ec) {
  return _state->raw->writeSome(data, size, ec);
}

void TlsStream::abort() { _state->raw->abort(); }

}  // namespace pellix::tunnel::http
