// The fixed part of an IPv4 or IPv6 header, by field name, and the
// network-order integers it and the TCP header are made of. The device, the
// stack glue and the TCP options all read packets through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "net/ip_address.h"

namespace pellix::net {

namespace ipv4 {
constexpr std::size_t kHeaderSize = 20;  // without options
constexpr std::size_t kTotalLength = 2;
constexpr std::size_t kFragment = 6;  // flags and fragment offset
constexpr std::size_t kProtocol = 9;
constexpr std::size_t kChecksum = 10;
constexpr std::size_t kSource = 12;
constexpr std::size_t kDestination = 16;
constexpr std::uint16_t kMoreFragments = 0x2000, kOffsetMask = 0x1fff;
}  // namespace ipv4

namespace ipv6 {
constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kPayloadLength = 4;
constexpr std::size_t kNextHeader = 6;
constexpr std::size_t kSource = 8;
constexpr std::size_t kDestination = 24;
}  // namespace ipv6

constexpr std::uint8_t kProtocolTcp = 6;

inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, std::uint16_t(v >> 16));
  put16(p + 2, std::uint16_t(v));
}

struct IpHeader {
  int family = 0;              // 4 or 6
  std::size_t headerSize = 0;  // IPv4: from the IHL field, unchecked; IPv6: 40
  std::size_t packetSize = 0;  // as the length field says, unchecked against the packet
  std::uint8_t protocol = 0;   // IPv4's protocol, IPv6's next header
  bool fragment = false;       // IPv4: more fragments follow or an offset is set
  IpAddress source, destination;
};

// The header of an IPv4 or IPv6 packet at least as long as its fixed part;
// nothing for anything else. Its lengths are as written: callers check them
// against what they need.
inline std::optional<IpHeader> readIpHeader(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  IpHeader h;
  h.family = p[0] >> 4;
  if (h.family == 4 && p.size() >= ipv4::kHeaderSize) {
    h.headerSize = std::size_t(p[0] & 15) * 4;
    h.packetSize = be16(&p[ipv4::kTotalLength]);
    h.protocol = p[ipv4::kProtocol];
    h.fragment = be16(&p[ipv4::kFragment]) & (ipv4::kMoreFragments | ipv4::kOffsetMask);
    h.source.family = h.destination.family = 4;
    std::memcpy(h.source.bytes.data(), &p[ipv4::kSource], 4);
    std::memcpy(h.destination.bytes.data(), &p[ipv4::kDestination], 4);
    return h;
  }
  if (h.family == 6 && p.size() >= ipv6::kHeaderSize) {
    h.headerSize = ipv6::kHeaderSize;
    h.packetSize = ipv6::kHeaderSize + be16(&p[ipv6::kPayloadLength]);
    h.protocol = p[ipv6::kNextHeader];
    h.source.family = h.destination.family = 6;
    std::memcpy(h.source.bytes.data(), &p[ipv6::kSource], 16);
    std::memcpy(h.destination.bytes.data(), &p[ipv6::kDestination], 16);
    return h;
  }
  return std::nullopt;
}

}  // namespace pellix::net
