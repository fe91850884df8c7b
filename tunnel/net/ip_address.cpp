#include "net/ip_address.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>

#include "decimal.h"

namespace pellix::net {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > 45) return std::nullopt;
  char buf[64];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  IpAddress a;
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, buf, a.bytes.data()) != 1) return std::nullopt;
    a.family = 4;
  } else {
    if (inet_pton(AF_INET6, buf, a.bytes.data()) != 1) return std::nullopt;
    a.family = 6;
  }
  return a;
}

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress r;
  r.family = 4;
  r.bytes[0] = a;
  r.bytes[1] = b;
  r.bytes[2] = c;
  r.bytes[3] = d;
  return r;
}

std::string IpAddress::toString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family == 4)
    inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
  else if (family == 6)
    inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

bool IpAddress::isUnspecified() const {
  for (std::size_t i = 0; i < size(); ++i)
    if (bytes[i]) return false;
  return family != 0;
}

bool IpAddress::isLoopback() const {
  if (family == 4) return bytes[0] == 127;
  if (family != 6) return false;
  for (int i = 0; i < 15; ++i)
    if (bytes[i]) return false;
  return bytes[15] == 1;
}

bool IpAddress::isMulticast() const {
  if (family == 4) return (bytes[0] & 0xf0) == 0xe0;
  return family == 6 && bytes[0] == 0xff;
}

bool IpAddress::isLinkLocal() const {
  if (family == 4) return (bytes[0] == 169 && bytes[1] == 254) || (bytes[0] == 224 && bytes[1] == 0 && bytes[2] == 0);
  if (family != 6) return false;
  if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80) return true;
  return bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02;
}

bool IpAddress::isBroadcast() const {
  return family == 4 && bytes[0] == 255 && bytes[1] == 255 && bytes[2] == 255 && bytes[3] == 255;
}

bool IpAddress::isV4Mapped() const {
  if (family != 6) return false;
  for (int i = 0; i < 10; ++i)
    if (bytes[i]) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

bool IpAddress::isGlobalUnicast() const {
  if (family != 4 && family != 6) return false;
  IpAddress u = unmapped();
  return !u.isUnspecified() && !u.isLoopback() && !u.isMulticast() && !u.isLinkLocal() && !u.isBroadcast();
}

IpAddress IpAddress::unmapped() const {
  if (!isV4Mapped()) return *this;
  return v4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::optional<IpPrefix> IpPrefix::parse(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = IpAddress::parse(text.substr(0, slash));
  if (!addr) return std::nullopt;
  auto len = text.substr(slash + 1);
  if (len.size() > 3) return std::nullopt;
  auto bits = tunnel::decimal(len, addr->family == 4 ? 32 : 128);
  if (!bits) return std::nullopt;
  return IpPrefix{*addr, static_cast<int>(*bits)};
}

IpPrefix IpPrefix::masked() const {
  IpPrefix r = *this;
  int total = static_cast<int>(address.size()) * 8;
  for (int i = bits; i < total; ++i) r.address.bytes[i / 8] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
  return r;
}

bool IpPrefix::contains(const IpAddress& a) const {
  if (a.family != address.family) return false;
  int full = bits / 8;
  if (std::memcmp(a.bytes.data(), address.bytes.data(), full) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  std::uint8_t mask = static_cast<std::uint8_t>(0xff00u >> rest);
  return (a.bytes[full] & mask) == (address.bytes[full] & mask);
}

std::string IpPrefix::toString() const { return address.toString() + "/" + std::to_string(bits); }

std::string endpointText(const IpAddress& address, std::uint16_t port) {
  if (address.family == 6) return "[" + address.toString() + "]:" + std::to_string(port);
  return address.toString() + ":" + std::to_string(port);
}

}  // namespace pellix::net
