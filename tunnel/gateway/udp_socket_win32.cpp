// Windows: a connected datagram socket; receive waits in short slices so
// close() can end it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>

#include "awg/bind.h"
#include "gateway/system_sockets.h"
#include "gateway/socket_address.h"
#include "gateway/udp_socket.h"

namespace pellix::gateway {

namespace {

// Winsock keeps its own error code, apart from errno; read it before making another socket call.
std::error_code lastError() { return {WSAGetLastError(), std::system_category()}; }

class WinUdpSocket final : public UdpSocket {
 public:
  explicit WinUdpSocket(SOCKET s) : _s(s) {}
  ~WinUdpSocket() override {
    close();
    ::closesocket(_s);
  }

  std::error_code receive(std::span<std::uint8_t> buffer, std::size_t& size) override {
    while (true) {
      if (_closed.load()) return awg::BindError::closed;
      WSAPOLLFD fd{_s, POLLRDNORM, 0};
      int n = ::WSAPoll(&fd, 1, 100);
      if (_closed.load()) return awg::BindError::closed;
      if (n < 0) return lastError();
      if (n == 0) continue;
      int got = ::recv(_s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
      if (got == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
        return lastError();
      }
      size = static_cast<std::size_t>(got);
      return {};
    }
  }

  std::error_code send(std::span<const std::uint8_t> datagram) override {
    if (_closed.load()) return awg::BindError::closed;
    int n = ::send(_s, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    return n == SOCKET_ERROR ? lastError() : std::error_code();
  }

  std::uint16_t localPort() const override {
    SocketAddress local;
    if (::getsockname(_s, local.get(), &local.size) != 0) return 0;
    return local.port();
  }

  void close() override { _closed.store(true); }

 private:
  SOCKET _s;
  std::atomic<bool> _closed{false};
};

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::connect(const net::IpAddress& address, std::uint16_t port, std::error_code& ec) {
  startSystemSockets();
  auto remote = SocketAddress::of(address, port);
  SOCKET s = ::socket(remote.family(), SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    ec = lastError();
    return nullptr;
  }
  if (::connect(s, remote.get(), remote.size) != 0) {
    ec = lastError();
    ::closesocket(s);
    return nullptr;
  }
  ec.clear();
  return std::make_unique<WinUdpSocket>(s);
}

std::string_view issueWord(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return "io";
  switch (ec.value()) {
    case WSAEMSGSIZE:
      return "size";
    case WSAEACCES:
      return "denied";
    case WSAECONNREFUSED:
    case WSAECONNRESET:
      return "refused";  // a port-unreachable arrives as a reset on Windows
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEADDRNOTAVAIL:
      return "network";
    default:
      return "io";
  }
}

}  // namespace pellix::gateway
