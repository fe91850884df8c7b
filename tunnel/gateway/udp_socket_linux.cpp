// Linux: a connected datagram socket; an eventfd wakes a blocked receive.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "awg/bind.h"
#include "gateway/socket_address.h"
#include "gateway/udp_socket.h"

namespace pellix::gateway {

namespace {

constexpr int kSocketBuffer = 4 << 20;

// Must be called straight after the failing call, before another one overwrites errno.
std::error_code lastError() { return {errno, std::system_category()}; }

class LinuxUdpSocket final : public UdpSocket {
 public:
  LinuxUdpSocket(int fd, int wake) : _fd(fd), _wake(wake) {
    for (std::size_t i = 0; i < kBurst; ++i) {
      _vectors[i] = {_slots[i].data(), _slots[i].size()};
      _messages[i].msg_hdr.msg_iov = &_vectors[i];
      _messages[i].msg_hdr.msg_iovlen = 1;
    }
  }
  ~LinuxUdpSocket() override {
    close();
    ::close(_fd);
    ::close(_wake);
  }

  std::error_code receive(std::span<std::uint8_t> buffer, std::size_t& size) override {
    while (true) {
      if (_closed.load()) return awg::BindError::closed;
      if (_next < _count) {
        const mmsghdr& m = _messages[_next];
        std::size_t got = std::min<std::size_t>(m.msg_len, buffer.size());
        std::memcpy(buffer.data(), _slots[_next].data(), got);
        ++_next;
        size = got;
        return {};
      }
      // While a download streams in, datagrams are usually waiting:
      // take what is there in one call, and poll only when empty.
      int got = ::recvmmsg(_fd, _messages.data(), kBurst, MSG_DONTWAIT, nullptr);
      if (got > 0) {
        _count = std::size_t(got);
        _next = 0;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return lastError();
      pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      if (_closed.load() || (fds[1].revents & POLLIN)) return awg::BindError::closed;
    }
  }

  bool moreWaiting() const override { return _next < _count; }

  std::error_code send(std::span<const std::uint8_t> datagram) override {
    if (_closed.load()) return awg::BindError::closed;
    while (true) {
      ssize_t n = ::send(_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
      if (n >= 0) return {};
      if (errno == EINTR) continue;
      return lastError();
    }
  }

  std::uint16_t localPort() const override {
    SocketAddress local;
    if (::getsockname(_fd, local.get(), &local.size) != 0) return 0;
    return local.port();
  }

  void close() override {
    if (_closed.exchange(true)) return;
    std::uint64_t one = 1;
    (void)!::write(_wake, &one, sizeof one);
    ::shutdown(_fd, SHUT_RDWR);
  }

 private:
  // One receive call takes up to this many datagrams; each slot holds the
  // largest datagram the socket can receive, so none is cut.
  static constexpr std::size_t kBurst = 16;
  std::array<std::array<std::uint8_t, 65536>, kBurst> _slots{};
  std::array<iovec, kBurst> _vectors{};
  std::array<mmsghdr, kBurst> _messages{};
  std::size_t _count = 0, _next = 0;  // receive thread only
  int _fd;
  int _wake;
  std::atomic<bool> _closed{false};
};

}  // namespace

std::unique_ptr<UdpSocket> UdpSocket::connect(const net::IpAddress& address, std::uint16_t port, std::error_code& ec) {
  auto remote = SocketAddress::of(address, port);
  int fd = ::socket(remote.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ec = lastError();
    return nullptr;
  }
  // A download arrives in bursts faster than one thread drains them; the
  // default buffer of about 200 KiB overflows and every drop costs TCP a
  // recovery. The kernel caps the size at its own maximum.
  int buffer = kSocketBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (::connect(fd, remote.get(), remote.size) != 0) {
    ec = lastError();
    ::close(fd);
    return nullptr;
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ec = lastError();
    ::close(fd);
    return nullptr;
  }
  ec.clear();
  return std::make_unique<LinuxUdpSocket>(fd, wake);
}

std::string_view issueWord(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != std::generic_category()) return "io";
  switch (ec.value()) {
    case EMSGSIZE:
      return "size";
    case EACCES:
    case EPERM:
      return "denied";
    case ECONNREFUSED:
      return "refused";
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EADDRNOTAVAIL:
      return "network";
    default:
      return "io";
  }
}

}  // namespace pellix::gateway
