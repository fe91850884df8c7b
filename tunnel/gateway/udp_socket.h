// One connected UDP socket; the platform file behind it is picked by CMake.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "net/ip_address.h"

namespace pellix::gateway {

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  // A socket connected to remote from any local address, or the failure.
  static std::unique_ptr<UdpSocket> connect(const net::IpAddress& address, std::uint16_t port, std::error_code& ec);
  // Blocks for one datagram; the closed error once close() ran.
  virtual std::error_code receive(std::span<std::uint8_t> buffer, std::size_t& size) = 0;
  virtual std::error_code send(std::span<const std::uint8_t> datagram) = 0;
  virtual std::uint16_t localPort() const = 0;
  // Whether receive has another datagram at hand without waiting.
  virtual bool moreWaiting() const { return false; }
  // Wakes a blocked receive and closes the socket.
  virtual void close() = 0;
};

// The issue word of a socket failure: "size", "denied", "refused", "network" or "io".
std::string_view issueWord(const std::error_code& ec);

}  // namespace pellix::gateway
