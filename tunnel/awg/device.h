// The AmneziaWG device: a WireGuard-family tunnel endpoint between a Tun (IP
// packets in the clear) and a Bind (encrypted datagrams), configured and read
// through the text configuration protocol ("set"/"get" key=value lines).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "awg/bind.h"
#include "awg/tun.h"

namespace pellix::awg {

// Protocol times; the defaults are the protocol's own. Tests shorten them.
struct Timing {
  std::chrono::milliseconds rekeyAfterTime{120'000};
  std::chrono::milliseconds rejectAfterTime{180'000};
  std::chrono::milliseconds rekeyAttemptTime{90'000};
  std::chrono::milliseconds rekeyTimeout{5'000};
  std::chrono::milliseconds keepaliveTimeout{10'000};
  std::chrono::milliseconds cookieRefreshTime{120'000};
  std::chrono::milliseconds handshakeInitiationRate{50};
  // Handshake messages a second beyond which the device is under load and
  // demands a cookie (MAC2).
  int handshakesUnderLoad = 64;
};

enum class ConfigError {
  invalid = 1,  // a key or value the protocol does not accept
  endpoint,     // the bind refused an endpoint
};
const std::error_category& configCategory();
std::error_code make_error_code(ConfigError e);

class DeviceCore;

class Device {
 public:
  // A device in the down state; `tun` and `bind` must outlive it.
  Device(Tun& tun, Bind& bind, Timing timing = {});
  // Closes the device (and its bind); wipes its keys.
  ~Device();

  // Applies "set" text: device keys (private_key, jc..jmax, s1..s4, h1..h4, i1..i5),
  // then per peer public_key, preshared_key, endpoint, persistent_keepalive_interval,
  // replace_allowed_ips, allowed_ip. A failure may leave earlier lines applied.
  std::error_code ipcSet(std::string_view text);

  // The "get" text: public_key, endpoint, last_handshake_time_sec/_nsec, tx_bytes,
  // rx_bytes, persistent_keepalive_interval, allowed_ip per peer; secrets left out.
  std::string ipcGet() const;

  // Opens the bind, starts the receive thread and the timers, attaches to the tun.
  std::error_code up();
  // Detaches from the tun, stops the threads, closes the bind; keys are kept.
  void down();
  // down() and wipes every key; the device is unusable afterwards.
  void close();

  // Counters for tests and diagnosis: datagrams dropped on receive by reason.
  struct Drops {
    std::uint64_t unknownType = 0;  // junk, I-packets, anything unclassified
    std::uint64_t badMac = 0;
    std::uint64_t replay = 0;  // replayed counter or stale timestamp
    std::uint64_t noKeypair = 0;
    std::uint64_t decrypt = 0;
    std::uint64_t notAllowed = 0;  // inner source outside allowed IPs
  };
  Drops drops() const;

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

 private:
  std::unique_ptr<DeviceCore> _core;
};

}  // namespace pellix::awg

template <>
struct std::is_error_code_enum<pellix::awg::ConfigError> : std::true_type {};
