#include "net/ack_coalescer.h"

#include <algorithm>

namespace pellix::net {

void AckCoalescer::sendHeld(const TcpOptions::Flow& flow, const Send& send) {
  auto it = std::find_if(_held.begin(), _held.end(), [&](const Held& h) { return h.flow == flow; });
  if (it == _held.end()) return;
  Held held = std::move(*it);
  _held.erase(it);
  send(held.packet);
}

void AckCoalescer::outbound(std::vector<std::uint8_t> packet, bool inBurst, const Send& send) {
  auto segment = outboundSegmentOf(packet);
  if (!segment) {
    send(packet);
    return;
  }
  auto it = std::find_if(_held.begin(), _held.end(), [&](const Held& h) { return h.flow == segment->flow; });
  if (!segment->pureAck || !inBurst) {
    if (it != _held.end()) sendHeld(segment->flow, send);
    send(packet);
    return;
  }
  if (it == _held.end()) {
    _held.push_back({segment->flow, segment->ack, std::move(packet)});
    return;
  }
  if (std::int32_t(segment->ack - it->ack) > 0) {
    it->ack = segment->ack;
    it->packet = std::move(packet);
    return;
  }
  // A duplicate: both must reach the server.
  send(it->packet);
  it->packet = std::move(packet);
}

void AckCoalescer::flush(const Send& send) {
  std::vector<Held> held = std::move(_held);
  _held.clear();
  for (const Held& h : held) send(h.packet);
}

}  // namespace pellix::net
