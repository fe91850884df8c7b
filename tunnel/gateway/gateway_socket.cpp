#include "gateway/gateway_socket.h"

namespace pellix::gateway {

namespace {
// Stable storage for the issue words, so the atomic can hold a plain pointer.
const char* const issueWords[] = {"size", "denied", "refused", "network", "io"};
const char* stored(std::string_view word) {
  for (const char* w : issueWords)
    if (word == w) return w;
  return issueWords[4];
}
}  // namespace

GatewaySocket::GatewaySocket(const net::IpAddress& address, std::uint16_t port)
    : _address(address), _port(port), _remoteText(net::endpointText(address, port)) {}

GatewaySocket::~GatewaySocket() { close(); }

std::string_view GatewaySocket::issue() const {
  const char* w = _issue.load();
  return w ? std::string_view(w) : std::string_view();
}

void GatewaySocket::record(const std::error_code& ec) {
  if (!ec || awg::isClosedError(ec)) return;
  const char* expected = nullptr;
  _issue.compare_exchange_strong(expected, stored(issueWord(ec)));
}

std::shared_ptr<UdpSocket> GatewaySocket::socket() const {
  std::lock_guard lock(_mutex);
  return _sock;
}

bool GatewaySocket::moreWaiting() const {
  auto s = socket();
  return s && s->moreWaiting();
}

std::error_code GatewaySocket::open(Receive& receive, std::uint16_t& port) {
  std::lock_guard lock(_mutex);
  if (_sock) return awg::BindError::alreadyOpen;
  std::error_code ec;
  auto sock = UdpSocket::connect(_address, _port, ec);
  if (!sock) {
    record(ec);
    return ec;
  }
  _sock = std::shared_ptr<UdpSocket>(std::move(sock));
  port = _sock->localPort();
  std::weak_ptr<UdpSocket> weak = _sock;
  receive = [this, weak](std::span<std::uint8_t> buffer, std::size_t& size, std::string& from) -> std::error_code {
    auto s = weak.lock();
    if (!s) return awg::BindError::closed;
    auto ec = s->receive(buffer, size);
    if (ec) {
      record(ec);
      return ec;
    }
    _received.fetch_add(1);
    from = _remoteText;
    return {};
  };
  return {};
}

void GatewaySocket::close() {
  std::shared_ptr<UdpSocket> sock;
  {
    std::lock_guard lock(_mutex);
    sock = std::move(_sock);
  }
  if (sock) sock->close();
}

std::error_code GatewaySocket::send(const std::vector<std::span<const std::uint8_t>>& batch,
                                    std::string_view endpoint) {
  auto sock = endpoint == _remoteText ? socket() : nullptr;
  if (!sock) return awg::BindError::closed;
  for (const auto& datagram : batch) {
    if (auto ec = sock->send(datagram)) {
      record(ec);
      return ec;
    }
    _sent.fetch_add(1);
  }
  if (!batch.empty()) _sentBatch.store(true);
  return {};
}

std::error_code GatewaySocket::parseEndpoint(std::string_view text, std::string& endpoint) {
  if (text != _remoteText) return awg::BindError::badEndpoint;
  endpoint = _remoteText;
  return {};
}

}  // namespace pellix::gateway
