// The network of the end-to-end test, built inside the private namespace
// that netns-run gives the test: a gateway namespace joined by a veth pair,
// wireguard-go as the peer, dnsmasq inside the tunnel and the test chat
// server behind it. Every process dies with the test (parent-death signal),
// and every name carries this run's suffix.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellix::tunnel::e2e {

struct Keys {
  std::string privateB64, publicB64, privateHex, publicHex;
  static Keys make();
};

class Network {
 public:
  // Builds it all; throws with what failed.
  Network();
  ~Network();

  // Runs a command inside the gateway namespace; its exit status.
  int inGateway(const std::string& command) const;
  // A request to the chat server's control port; the answer's body.
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const;

  // A second client of the gateway: wireguard-go in the test's own
  // namespace with the kernel's TCP stack, at kKernelClientIp.
  void addKernelPeer();
  static constexpr const char* kKernelClientIp = "10.77.0.3";

  // A profile for this gateway; `endpoint` and `dns` replace the working ones.
  std::string profile(const std::string& endpoint = "", const std::string& dns = "") const;

  static constexpr const char* kGatewayIp = "192.168.77.2";
  static constexpr const char* kTunnelIp = "10.77.0.1";
  static constexpr int kWireguardPort = 51820;
  static constexpr int kDropPort = 51998;  // reads and discards
  static constexpr int kEchoPort = 51997;  // sends every datagram back
  static constexpr int kClosedPort = 51996;

  std::string serverDir;
  std::string labDir;
  std::string testCa;         // Base64 DER of the authority that signed the servers
  std::string otherCa;        // Base64 DER of an authority that signed nothing here
  std::string authorization;  // of the test server's first user

 private:
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool inGateway);
  std::string _suffix;
  std::string _dir;
  pid_t _holder = 0;
  std::vector<pid_t> _children;
  std::vector<std::string> _links;
  Keys _client, _gateway;
  std::string _wg;
  void configure(const std::string& socket, const std::string& text);
};

}  // namespace pellix::tunnel::e2e
