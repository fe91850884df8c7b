// One open tunnel: its cancellation scope, its HTTP client (which reaches
// the server only through the tunnel's stack), and the device side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "address.h"
#include "http/client.h"
#include "scope.h"

namespace pellix::tunnel {

// What the gateway socket saw, for diagnosis.
struct GatewayCounters {
  int family = 4;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  bool sentBatch = false;
  std::string issue;
};

// The device side of a tunnel: the AmneziaWG device, the stack's virtual
// interface and the gateway socket.
class Link {
 public:
  virtual ~Link() = default;
  virtual GatewayCounters counters() const = 0;
  // Whether the device's state shows a completed handshake.
  virtual bool handshakeDone() const = 0;
  // Closes the device, which closes the gateway socket, then the interface.
  virtual void close() = 0;
};

struct Tunnel {
  std::shared_ptr<Scope> root = Scope::makeRoot();
  Origin origin;
  std::unique_ptr<Link> link;            // none when the tunnel never reached a device
  std::shared_ptr<http::Client> client;  // declared after link: its connections go first
  bool hasGateway = false;               // a gateway socket was made
  std::atomic<bool> resolved{false};

  // Operations in flight (relayed requests and transfers).
  std::mutex usersMutex;
  std::condition_variable usersGone;
  int users = 0;

  void cancel() { root->cancel(); }
};

// Ends the tunnel's scope, waits for its operations, closes its idle
// connections and then its device. Never called under a registry lock.
void closeTunnel(Tunnel& tunnel);

}  // namespace pellix::tunnel
