// The user-space TCP/IP stack (lwIP, one global tcpip thread) bound to a
// tunnel's virtual interface: the interface is the device's Tun, and gives
// name resolution through the profile's DNS servers and TCP streams.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "awg/tun.h"
#include "net/cancel.h"
#include "net/ip_address.h"

namespace pellix::net {

class InterfaceCore;
class StreamCore;

// A TCP connection through an interface. Blocking calls end early when the
// scope given to connectTcp ends (operation_canceled, or timed_out at its deadline).
class TcpStream {
 public:
  ~TcpStream();  // close()

  // Reads what is there (at least 1 byte, blocking until some arrives). Returns 0
  // with no error at the end of the stream.
  std::size_t read_some(std::span<std::uint8_t> buffer, std::error_code& ec);
  // Queues up to buffer.size() bytes (at least 1, blocking for send room).
  std::size_t write_some(std::span<const std::uint8_t> buffer, std::error_code& ec);
  // Both calls above also wait for at most this long from each call (0: no limit).
  void setIoTimeout(Clock::duration limit);
  // Sends FIN: no more writes.
  void shutdown();
  // Ends the connection (FIN when clean, else reset) and frees it. Idempotent.
  void close();
  bool isOpen() const;

  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  explicit TcpStream(std::shared_ptr<StreamCore> core);

 private:
  std::shared_ptr<StreamCore> _core;
};

// A tunnel's virtual interface on the stack.
class Interface final : public awg::Tun {
 public:
  // A netif with the addresses (first IPv4; IPv6 up to the stack's slots) and MTU.
  // Returns null with `ec` set when the stack refuses them.
  static std::unique_ptr<Interface> create(const std::vector<IpAddress>& addrs, int mtu, std::error_code& ec);
  // Clears the addresses (ending every connection on them), then removes the netif.
  ~Interface() override;

  // The addresses the netif answers on; inbound packets to any other are dropped.
  std::vector<IpAddress> addresses() const;
  void clearAddresses();

  // Resolves `name` through `servers` (A when the interface has IPv4, AAAA when
  // IPv6); an IP literal is its own answer. Ends at `deadline` or when `cancel` ends.
  std::vector<IpAddress> resolve(std::string_view name, const std::vector<IpAddress>& servers,
                                 Clock::time_point deadline, const CancelPtr& cancel, std::error_code& ec);

  // Opens a TCP connection; the stream keeps `cancel` as its scope.
  std::unique_ptr<TcpStream> connectTcp(const IpAddress& address, std::uint16_t port, Clock::time_point deadline,
                                        const CancelPtr& cancel, std::error_code& ec);

  // awg::Tun
  void deliver(std::span<const std::uint8_t> packet) override;
  void attach(Outbound outbound) override;
  int mtu() const override;
  void flush() override;

  // Inbound packets dropped because they were not for this interface.
  std::uint64_t foreignDrops() const;

  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;
  explicit Interface(std::shared_ptr<InterfaceCore> core);

 private:
  std::shared_ptr<InterfaceCore> _core;
};

}  // namespace pellix::net
