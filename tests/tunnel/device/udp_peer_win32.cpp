/*
 * Does with Winsock what the tests need from a peer: a loopback UDP socket on a port the system
 * picks, one echo per call, and the table of WSA error codes with their issue words.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "udp_peer.h"

namespace pellix::gateway {

UdpPeer::UdpPeer() {
  WSADATA data;
  // Must precede the first socket call. Winsock counts these starts, so each peer pairs its own
  // with the WSACleanup in the destructor.
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  _fd = std::intptr_t(s);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  // Winsock takes this timeout as a DWORD in milliseconds, not as a timeval.
  DWORD ms = 2000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

UdpPeer::~UdpPeer() {
  ::closesocket(SOCKET(_fd));
  // Comes after closesocket, which still needs Winsock running.
  WSACleanup();
}

std::string UdpPeer::echoOne() {
  char buf[2048];
  sockaddr_in from{};
  int len = sizeof from;
  int n = ::recvfrom(SOCKET(_fd), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return {};
  ::sendto(SOCKET(_fd), buf, n, 0, reinterpret_cast<sockaddr*>(&from), len);
  return std::string(buf, std::size_t(n));
}

bool unreachableReported() {
  // wine's ntdll has a function of its own that Windows' lacks.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // False only when ntdll is loaded and exports that function.
  return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}

// Windows reports a port-unreachable on a connected datagram socket as a reset.
std::vector<IssueCase> issueCases() {
  return {{WSAEMSGSIZE, "size"},      {WSAEACCES, "denied"},         {WSAECONNREFUSED, "refused"},
          {WSAECONNRESET, "refused"}, {WSAENETUNREACH, "network"},   {WSAEHOSTUNREACH, "network"},
          {WSAENETDOWN, "network"},   {WSAEADDRNOTAVAIL, "network"}, {WSAENOBUFS, "io"},
          {WSAETIMEDOUT, "io"}};
}

}  // namespace pellix::gateway
