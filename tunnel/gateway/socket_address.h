// An IP address and port in the form the system's socket calls take; the
// same on both platforms but for where the types are declared.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

#include "net/ip_address.h"

namespace pellix::gateway {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;  // for getsockname: the room; after it, what was written

  static SocketAddress of(const net::IpAddress& address, std::uint16_t port);

  int family() const { return storage.ss_family; }
  std::uint16_t port() const;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

}  // namespace pellix::gateway
