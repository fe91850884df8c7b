// The gateway's name through the system's resolver (outside any tunnel).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

#include "gateway/system_sockets.h"
#include "open.h"

namespace pellix::tunnel {

std::vector<net::IpAddress> systemResolve(const std::string& host) {
  std::vector<net::IpAddress> found;
  gateway::startSystemSockets();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
  for (addrinfo* a = list; a; a = a->ai_next) {
    net::IpAddress ip;
    if (a->ai_family == AF_INET) {
      ip.family = 4;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      if (sin6->sin6_scope_id != 0) continue;
      ip.family = 6;
      std::memcpy(ip.bytes.data(), &sin6->sin6_addr, 16);
    } else {
      continue;
    }
    found.push_back(ip);
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace pellix::tunnel
