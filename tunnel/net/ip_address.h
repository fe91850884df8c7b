// IP addresses and prefixes as the profile, the device and the stack share them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::net {

struct IpAddress {
  int family = 0;                        // 4 or 6 (0: none)
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

  // Parses a plain literal ("10.0.0.1", "fd00::1"); no zone, no brackets, no port.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

  std::size_t size() const { return family == 4 ? 4 : 16; }
  std::string toString() const;
  bool isUnspecified() const;
  bool isLoopback() const;
  bool isMulticast() const;
  bool isLinkLocal() const;  // 169.254/16, fe80::/10 (also link-local multicast)
  bool isBroadcast() const;  // 255.255.255.255
  bool isV4Mapped() const;   // ::ffff:a.b.c.d
  // Not unspecified, loopback, multicast, link-local or broadcast.
  bool isGlobalUnicast() const;
  // An IPv4-mapped IPv6 address as IPv4; anything else unchanged.
  IpAddress unmapped() const;

  bool operator==(const IpAddress&) const = default;
};

struct IpPrefix {
  IpAddress address;
  int bits = 0;

  // Parses "addr/len" (the length is required).
  static std::optional<IpPrefix> parse(std::string_view text);
  // The prefix with its host bits cleared.
  IpPrefix masked() const;
  bool contains(const IpAddress& a) const;
  std::string toString() const;

  bool operator==(const IpPrefix&) const = default;
};

// "1.2.3.4:80" or "[fd00::1]:80".
std::string endpointText(const IpAddress& address, std::uint16_t port);

}  // namespace pellix::net
