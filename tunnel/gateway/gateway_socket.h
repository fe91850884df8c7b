// The device's bind for a tunnel: one connected UDP socket to the gateway,
// with the counters and the first socket issue that diagnosis reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "awg/bind.h"
#include "gateway/udp_socket.h"
#include "net/ip_address.h"

namespace pellix::gateway {

class GatewaySocket final : public awg::Bind {
 public:
  // Bound to exactly one remote; `remote()` is the text for the "endpoint=" line.
  GatewaySocket(const net::IpAddress& address, std::uint16_t port);
  ~GatewaySocket() override;

  const std::string& remote() const { return _remoteText; }
  const net::IpAddress& address() const { return _address; }
  int family() const { return _address.family; }

  // Datagrams written and read so far (any thread).
  std::uint32_t sent() const { return _sent.load(); }
  std::uint32_t received() const { return _received.load(); }
  // A non-empty batch was written whole at least once.
  bool sentBatch() const { return _sentBatch.load(); }
  // The first socket issue word ("size", "denied", "refused", "network", "io"), or "".
  std::string_view issue() const;

  // awg::Bind
  std::error_code open(Receive& receive, std::uint16_t& port) override;
  void close() override;
  std::error_code send(const std::vector<std::span<const std::uint8_t>>& batch, std::string_view endpoint) override;
  std::error_code parseEndpoint(std::string_view text, std::string& endpoint) override;
  bool moreWaiting() const override;

 private:
  void record(const std::error_code& ec);
  std::shared_ptr<UdpSocket> socket() const;

  net::IpAddress _address;
  std::uint16_t _port;
  std::string _remoteText;
  mutable std::mutex _mutex;  // guards _sock
  std::shared_ptr<UdpSocket> _sock;
  std::atomic<std::uint32_t> _sent{0};
  std::atomic<std::uint32_t> _received{0};
  std::atomic<bool> _sentBatch{false};
  std::atomic<const char*> _issue{nullptr};
};

}  // namespace pellix::gateway
