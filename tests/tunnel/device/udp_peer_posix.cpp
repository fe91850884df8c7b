/*
 * Binds a loopback UDP socket to a port the system picks, publishes that port for the tests, and
 * echoes datagrams one call at a time. The error table pairs errno values with the issue words
 * expected for them.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "udp_peer.h"

namespace pellix::gateway {

UdpPeer::UdpPeer() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  _fd = fd;
  // The port stays zero, which makes bind choose a free one; getsockname then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

UdpPeer::~UdpPeer() { ::close(int(_fd)); }

std::string UdpPeer::echoOne() {
  char buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(int(_fd), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // A timeout ends here with an empty string and no echo. An empty datagram returns the same
  // string but is echoed.
  if (n < 0) return {};
  ::sendto(int(_fd), buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  return std::string(buf, static_cast<std::size_t>(n));
}

bool unreachableReported() { return true; }

std::vector<IssueCase> issueCases() {
  return {{EMSGSIZE, "size"},
          {EACCES, "denied"},
          {EPERM, "denied"},
          {ECONNREFUSED, "refused"},
          {ENETUNREACH, "network"},
          {EHOSTUNREACH, "network"},
          {ENETDOWN, "network"},
          {EADDRNOTAVAIL, "network"},
          {EIO, "io"},
          {ENOBUFS, "io"}};
}

}  // namespace pellix::gateway
