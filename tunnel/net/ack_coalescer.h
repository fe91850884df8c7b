// Stretch acknowledgments for a burst of inbound segments. The stack answers
// every second segment with a pure ACK; while the device is still draining
// datagrams that arrived together, each of those ACKs is superseded by the
// next one of the same connection, and sending them all costs one system
// call and one encryption each for nothing. So while a burst is delivered we
// hold the latest pure ACK per connection and send it when the burst ends.
//
// Only an ACK that acknowledges more replaces a held one: duplicate ACKs
// (and window updates, which repeat the acknowledgment) all leave, because
// the server counts duplicates to detect a loss. Any other packet of a
// connection sends that connection's held ACK first, so its order holds.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "net/tcp_options.h"

namespace pellix::net {

class AckCoalescer {
 public:
  using Send = std::function<void(std::span<const std::uint8_t> packet)>;

  // An outbound IP packet. `inBurst`: more inbound packets are coming at once.
  void outbound(std::vector<std::uint8_t> packet, bool inBurst, const Send& send);
  // The burst ended: sends every held ACK, oldest first.
  void flush(const Send& send);
  std::size_t held() const { return _held.size(); }

 private:
  struct Held {
    TcpOptions::Flow flow;
    std::uint32_t ack = 0;
    std::vector<std::uint8_t> packet;
  };
  void sendHeld(const TcpOptions::Flow& flow, const Send& send);
  std::vector<Held> _held;
};

}  // namespace pellix::net
