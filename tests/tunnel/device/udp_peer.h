// The far end of the gateway socket tests: a UDP socket of the test's own on
// the loopback address, and the platform's socket error codes with the issue
// word each must give. The platform file behind it is picked by CMake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellix::gateway {

class UdpPeer {
 public:
  UdpPeer();
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  // Echoes one datagram back to its sender (waits at most 2 seconds).
  std::string echoOne();
  std::uint16_t port = 0;

 private:
  std::intptr_t _fd = -1;
};

// Whether a port-unreachable reaches a connected socket's receive: it does
// on Linux and Windows; wine drops it, so the receive would wait forever.
bool unreachableReported();

struct IssueCase {
  int err;
  const char* word;
};
std::vector<IssueCase> issueCases();

}  // namespace pellix::gateway
