#include "net/tcp_options.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "net/ip_header.h"

namespace pellix::net {

namespace {

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
constexpr std::size_t kStampSize = 12;  // NOP, NOP, kind 8, length 10, value, echo
// At this limit a new SYN displaces the entry with the lowest key, so the table stays bounded.
constexpr std::size_t kMaxFlows = 256;
constexpr int kMaxResends = 8;  // of one segment, before the stack's own timer takes over

struct Segment {
  int family = 0;
  std::size_t tcp = 0;   // offset of the TCP header
  std::size_t doff = 0;  // TCP header length
  std::size_t end = 0;   // end of the segment
  std::array<std::uint8_t, 16> src{}, dst{};
  std::uint16_t sport = 0, dport = 0;
  std::uint32_t seq = 0, ack = 0;
  std::uint8_t flags = 0;
};

bool parse(std::span<const std::uint8_t> p, Segment& s) {
  auto ip = readIpHeader(p);
  // IPv6: no extension headers from the stack, so TCP is the next header.
  if (!ip || ip->protocol != kProtocolTcp || ip->fragment) return false;
  if (ip->headerSize < ipv4::kHeaderSize || ip->packetSize > p.size() || ip->packetSize < ip->headerSize + 20)
    return false;
  s.family = ip->family;
  s.tcp = ip->headerSize;
  s.end = ip->packetSize;
  s.src = ip->source.bytes;
  s.dst = ip->destination.bytes;
  const std::uint8_t* t = &p[s.tcp];
  s.doff = std::size_t(t[12] >> 4) * 4;
  if (s.doff < 20 || s.tcp + s.doff > s.end) return false;
  s.sport = be16(t);
  s.dport = be16(t + 2);
  s.seq = be32(t + 4);
  s.ack = be32(t + 8);
  s.flags = t[13];
  return true;
}

// The offset of option `kind` with length `length` in the segment's header, or 0.
std::size_t findOption(std::span<const std::uint8_t> p, const Segment& s, std::uint8_t kind, std::uint8_t length) {
  std::size_t i = s.tcp + 20, end = s.tcp + s.doff;
  while (i < end) {
    if (p[i] == 0) break;
    if (p[i] == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= end || p[i + 1] < 2 || i + p[i + 1] > end) break;
    if (p[i] == kind && p[i + 1] == length) return i;
    i += p[i + 1];
  }
  return 0;
}

std::uint32_t sum(const std::uint8_t* p, std::size_t n, std::uint32_t acc) {
  for (; n > 1; p += 2, n -= 2) acc += be16(p);
  if (n) acc += std::uint32_t(p[0]) << 8;
  return acc;
}

bool stampsOf(std::span<const std::uint8_t> p, const Segment& s, std::uint32_t& value) {
  std::size_t at = findOption(p, s, 8, 10);
  if (!at) return false;
  value = be32(&p[at + 2]);
  return true;
}

}  // namespace

std::optional<OutboundSegment> outboundSegmentOf(std::span<const std::uint8_t> p) {
  Segment s;
  if (!parse(p, s)) return std::nullopt;
  OutboundSegment out{TcpOptions::Flow{s.family, s.dst, s.sport, s.dport}, s.ack, false};
  out.pureAck = (s.flags & (kSyn | kFin | kRst)) == 0 && (s.flags & kAck) && s.tcp + s.doff == s.end;
  return out;
}

bool setTcpChecksum(std::span<std::uint8_t> p) {
  Segment s;
  if (!parse(p, s)) return false;
  std::size_t length = s.end - s.tcp;
  std::uint32_t acc = 0;
  // The pseudo-header: both addresses, the protocol and the TCP length.
  if (s.family == 4) {
    acc = sum(&p[ipv4::kSource], 8, acc);
    acc += kProtocolTcp + std::uint32_t(length);
  } else {
    acc = sum(&p[ipv6::kSource], 32, acc);
    acc += std::uint32_t(length >> 16) + std::uint32_t(length & 0xffff) + kProtocolTcp;
  }
  put16(&p[s.tcp + 16], 0);
  acc = sum(&p[s.tcp], length, acc);
  while (acc >> 16) acc = (acc & 0xffff) + (acc >> 16);
  put16(&p[s.tcp + 16], std::uint16_t(~acc));
  return true;
}

void TcpOptions::outbound(std::vector<std::uint8_t>& packet, std::uint32_t now) {
  Segment s;
  if (!parse(packet, s)) return;
  Flow key{s.family, s.dst, s.sport, s.dport};
  std::uint8_t options[40];
  std::size_t size = 0;
  auto add = [&](std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) options[size++] = b;
  };
  auto addStamp = [&](std::uint32_t echo) {
    add({1, 1, 8, 10});
    put32(options + size, now);
    put32(options + size + 4, echo);
    size += 8;
  };
  if ((s.flags & kSyn) && !(s.flags & kAck)) {
    // Our connect (or its retry): offer both.
    if (!_flows.count(key) && _flows.size() >= kMaxFlows) _flows.erase(_flows.begin());
    _flows[key] = State{};
    addStamp(0);
    add({1, 1, 4, 2});
  } else {
    auto it = _flows.find(key);
    if (it == _flows.end()) return;
    if (s.flags & kRst) {
      _flows.erase(it);
      return;
    }
    State& state = it->second;
    if (!state.agreed) return;
    if (s.flags & kAck) state.lastAck = s.ack;
    addStamp(state.recent);
    bool payload = s.end > s.tcp + s.doff;
    if (state.sack && (s.flags & kAck) && !payload && _held) {
      // Only what lies beyond the acknowledged byte: a block below it
      // would read as a duplicate report.
      auto held = _held(key);
      held.erase(
          std::remove_if(held.begin(), held.end(), [&](const auto& r) { return std::int32_t(r.first - s.ack) <= 0; }),
          held.end());
      // The block with the segment that came last goes first, so the
      // server learns of every block over a few acknowledgments.
      auto latest = std::find_if(held.begin(), held.end(), [&](const auto& r) {
        return std::int32_t(state.lastData - r.first) >= 0 && std::int32_t(state.lastData - r.second) < 0;
      });
      if (latest != held.end()) std::rotate(held.begin(), latest, latest + 1);
      std::ptrdiff_t room = (60 - std::ptrdiff_t(s.doff + size) - 4) / 8;
      std::size_t blocks = std::min<std::size_t>(held.size(), std::size_t(std::max<std::ptrdiff_t>(room, 0)));
      if (blocks) {
        add({1, 1, 5, std::uint8_t(2 + 8 * blocks)});
        for (std::size_t i = 0; i < blocks; ++i) {
          put32(options + size, held[i].first);
          put32(options + size + 4, held[i].second);
          size += 8;
        }
      }
    }
  }
  if (s.doff + size > 60) return;

  // The options go after the stack's own, before the payload.
  std::size_t at = s.tcp + s.doff;
  packet.resize(s.end);
  packet.insert(packet.begin() + std::ptrdiff_t(at), options, options + size);
  packet[s.tcp + 12] = std::uint8_t(((s.doff + size) / 4) << 4 | (packet[s.tcp + 12] & 0x0f));
  if (s.family == 4) {
    put16(&packet[ipv4::kTotalLength], std::uint16_t(s.end + size));
    put16(&packet[ipv4::kChecksum], 0);
    std::uint32_t acc = sum(packet.data(), s.tcp, 0);
    while (acc >> 16) acc = (acc & 0xffff) + (acc >> 16);
    put16(&packet[ipv4::kChecksum], std::uint16_t(~acc));
  } else {
    put16(&packet[ipv6::kPayloadLength], std::uint16_t(s.end + size - ipv6::kHeaderSize));
  }
  setTcpChecksum(packet);
}

std::optional<TcpOptions::Flow> TcpOptions::inbound(std::span<std::uint8_t> packet, std::uint32_t now) {
  Segment s;
  if (!parse(packet, s)) return std::nullopt;
  Flow key{s.family, s.src, s.dport, s.sport};
  auto it = _flows.find(key);
  if (it == _flows.end()) return std::nullopt;
  State& state = it->second;
  if (s.flags & kRst) {
    _flows.erase(it);
    return std::nullopt;
  }
  std::uint32_t value = 0;
  bool stamped = stampsOf(packet, s, value);
  if ((s.flags & kSyn) && (s.flags & kAck)) {
    if (!stamped) {
      _flows.erase(it);  // the server declined
      return std::nullopt;
    }
    state.agreed = true;
    state.sack = findOption(packet, s, 4, 2) != 0;
    state.recent = value;
    state.lastAck = s.seq + 1;
    // Our segments carry 12 more header bytes than the server's MSS allows for.
    if (std::size_t at = findOption(packet, s, 2, 4)) {
      int headers = s.family == 4 ? 40 : 60;
      int mss = std::min<int>(be16(&packet[at + 2]), _mtu - headers) - int(kStampSize);
      put16(&packet[at + 2], std::uint16_t(std::max(mss, 88)));
      setTcpChecksum(packet);
    }
    return std::nullopt;
  }
  if (!state.agreed || !stamped) return std::nullopt;
  if (s.end > s.tcp + s.doff) state.lastData = s.seq;
  // Echo the stamp of the segment that holds the next byte we wait for,
  // so a retransmission that fills a gap is timed by its own stamp.
  if (std::int32_t(s.seq - state.lastAck) <= 0 && std::int32_t(value - state.recent) >= 0) state.recent = value;

  std::size_t at = findOption(packet, s, 8, 10);
  std::uint32_t echoed = be32(&packet[at + 6]);
  std::uint32_t sample = now - echoed;
  if (echoed && sample < 60'000)
    state.rtt = state.rtt ? (7 * state.rtt + sample) / 8 : std::max<std::uint32_t>(sample, 1);

  state.sacked.clear();
  if (s.flags & kAck) {
    std::size_t i = s.tcp + 20, end = s.tcp + s.doff;
    while (i < end && packet[i] != 0) {
      if (packet[i] == 1) {
        ++i;
        continue;
      }
      if (i + 1 >= end || packet[i + 1] < 2 || i + packet[i + 1] > end) break;
      if (packet[i] == 5)
        for (std::size_t b = i + 2; b + 8 <= i + packet[i + 1]; b += 8)
          state.sacked.emplace_back(be32(&packet[b]), be32(&packet[b + 4]));
      i += packet[i + 1];
    }
  }
  return key;
}

bool TcpOptions::resendDue(const Flow& flow, std::uint32_t seq, std::uint32_t length, std::uint32_t now) {
  auto it = _flows.find(flow);
  if (it == _flows.end() || !length) return false;
  State& state = it->second;
  std::uint32_t end = seq + length;
  std::uint64_t above = 0;
  for (const auto& [left, right] : state.sacked) {
    if (std::int32_t(right - left) <= 0) continue;
    if (std::int32_t(left - seq) <= 0 && std::int32_t(right - end) >= 0) return false;  // it arrived
    if (std::int32_t(left - end) >= 0) above += right - left;
  }
  // One segment's worth is enough: the tunnel does not reorder, and with
  // a small congestion window three would often never come.
  if (above < length) return false;
  if (state.resentSeq == seq) {
    // Sent again already: again only once a round trip has passed without it.
    std::uint32_t wait = std::max<std::uint32_t>(2 * state.rtt + 5, 10);
    if (state.resends >= kMaxResends || now - state.resentAt < wait) return false;
    ++state.resends;
  } else {
    state.resentSeq = seq;
    state.resends = 1;
  }
  state.resentAt = now;
  return true;
}

bool TcpOptions::resendStillDue(const Flow& flow, std::uint32_t seq, std::uint32_t now) {
  auto it = _flows.find(flow);
  if (it == _flows.end()) return false;
  State& state = it->second;
  if (state.resentSeq != seq || state.resends == 0 || state.resends >= kMaxResends) return false;
  if (now - state.resentAt < std::max<std::uint32_t>(4 * state.rtt + 20, 40)) return false;
  ++state.resends;
  state.resentAt = now;
  return true;
}

}  // namespace pellix::net
