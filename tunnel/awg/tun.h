// The device's packet side: the virtual interface of the user-space stack.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace pellix::awg {

class Tun {
 public:
  using Outbound = std::function<void(std::span<const std::uint8_t> packet)>;

  virtual ~Tun() = default;
  // Called by the device with each decrypted inbound IP packet (any thread).
  virtual void deliver(std::span<const std::uint8_t> packet) = 0;
  // The device names where outbound IP packets go; an empty function detaches
  // (after attach({}) returns, the old function is not running and won't run).
  virtual void attach(Outbound outbound) = 0;
  virtual int mtu() const = 0;
  // Called by the device after a burst of deliveries, once no further
  // datagram is waiting: what was held back for the burst may leave.
  virtual void flush() {}
};

}  // namespace pellix::awg
