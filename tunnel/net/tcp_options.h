// TCP timestamps and selective acknowledgments (RFC 7323, RFC 2018) for the
// stack's connections, added at the interface: the stack is built without
// them. Without timestamps a server cannot time a retransmitted segment, so
// on a lossy link its retransmission timeout only doubles; without SACK it
// learns of one lost segment per round trip. Both make a download crawl.
//
// We offer both on our SYN. Once the server agrees, every segment we send
// carries a stamp and echoes the server's latest in-order stamp, and our
// pure acknowledgments list the data the stack holds beyond a gap. Segment
// sizes stay within the MTU: the server's MSS is lowered by the stamp's
// 12 bytes, and SACK blocks only ride on segments without payload.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace pellix::net {

class TcpOptions {
 public:
  // One connection: family, remote address, local port, remote port.
  using Flow = std::tuple<int, std::array<std::uint8_t, 16>, std::uint16_t, std::uint16_t>;
  // Sequence ranges [left, right) the stack holds beyond its next expected byte.
  using Held = std::function<std::vector<std::pair<std::uint32_t, std::uint32_t>>(const Flow&)>;

  explicit TcpOptions(int mtu, Held held = {}) : _mtu(mtu), _held(std::move(held)) {}

  // An IP packet we send; may grow by up to 40 bytes. `now` is our clock in ms.
  void outbound(std::vector<std::uint8_t>& packet, std::uint32_t now);
  // An IP packet we receive, rewritten in place (same length). Returns
  // the connection when it is one of ours with the options agreed.
  std::optional<Flow> inbound(std::span<std::uint8_t> packet, std::uint32_t now);

  // Once the stack has taken an acknowledgment: whether the segment at the
  // head of its unacknowledged data, [seq, seq + length), is lost by the
  // server's SACK blocks (a segment's worth received above it, itself
  // not) and due to be sent again now. The stack alone would wait for
  // three duplicate acknowledgments, repair one gap per episode and fall
  // back to its coarse retransmission timer for the rest.
  bool resendDue(const Flow& flow, std::uint32_t seq, std::uint32_t length, std::uint32_t now);
  // On the stack's timer: whether a head we sent again is still not
  // acknowledged after several round trips, and is due once more. The
  // stack's own timer would wait at least a fifth of a second and then
  // double its wait with each try; a lossy link loses a resent segment
  // as often as any other.
  bool resendStillDue(const Flow& flow, std::uint32_t seq, std::uint32_t now);

  // Forgets every connection for which `alive` is false.
  void retain(const std::function<bool(const Flow&)>& alive) {
    std::erase_if(_flows, [&](const auto& entry) { return !alive(entry.first); });
  }
  std::size_t connections() const { return _flows.size(); }

 private:
  struct State {
    bool agreed = false;                                          // the server's SYN-ACK carried a stamp
    bool sack = false;                                            // ... and permitted SACK
    std::uint32_t recent = 0;                                     // the stamp we echo
    std::uint32_t lastAck = 0;                                    // the last acknowledgment we sent
    std::uint32_t lastData = 0;                                   // where the latest segment with data began
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sacked;  // the server's latest SACK blocks
    std::uint32_t rtt = 0;  // smoothed round trip in ms, from echoed stamps (0: none yet)
    std::uint32_t resentSeq = 0, resentAt = 0;
    int resends = 0;  // of resentSeq
  };
  int _mtu;
  Held _held;
  std::map<Flow, State> _flows;
};

// What the ACK coalescer needs of a TCP packet we send: its connection,
// its acknowledgment, and whether it is a pure ACK (no data, SYN, FIN or RST).
struct OutboundSegment {
  TcpOptions::Flow flow;
  std::uint32_t ack = 0;
  bool pureAck = false;
};
// Null for anything but one whole TCP segment.
std::optional<OutboundSegment> outboundSegmentOf(std::span<const std::uint8_t> packet);

// The TCP checksum of an IPv4 or IPv6 packet holding one whole segment, set
// in place. False when the packet is not such a packet.
bool setTcpChecksum(std::span<std::uint8_t> packet);

}  // namespace pellix::net
