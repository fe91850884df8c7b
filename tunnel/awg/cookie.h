// Cookies: the MACs on handshake messages and the cookie reply a busy
// responder sends instead of doing Diffie-Hellman work.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

#include "awg/noise.h"

namespace pellix::awg {

using Clock = std::chrono::steady_clock;

// The responder's side: checks MACs and makes cookie replies.
class CookieChecker {
 public:
  void init(const Identity& local, std::chrono::milliseconds refresh = std::chrono::milliseconds(120'000));
  // mac1 over msg[0 : size-32].
  bool checkMac1(std::span<const std::uint8_t> msg) const;
  // mac2 over msg[0 : size-16] with the cookie for `source`.
  bool checkMac2(std::span<const std::uint8_t> msg, std::string_view source);
  // The reply to `msg` (an initiation or response) from `source`.
  void createReply(std::span<const std::uint8_t> msg, std::uint32_t receiver, std::string_view source,
                   std::uint32_t type, std::uint8_t out[cookieReplySize]);
  void wipe();

 private:
  void cookieFor(std::string_view source, std::uint8_t out[16]);

  std::mutex _mutex;  // guards the rotating secret
  std::uint8_t _mac1Key[32]{};
  Key _cookieKey{};
  std::uint8_t _secret[32]{};
  Clock::time_point _secretSet{};
  std::chrono::milliseconds _refresh{120'000};
};

// The initiator's side: adds MACs and keeps the cookie a reply gave.
class CookieGenerator {
 public:
  void init(const PeerKeys& peer, std::chrono::milliseconds refresh = std::chrono::milliseconds(120'000));
  // Writes mac1 and, while a fresh cookie is held, mac2 into the last 32 bytes.
  void addMacs(std::span<std::uint8_t> msg);
  // Takes the cookie from a reply to the last message sent; false when it does not open.
  bool consumeReply(const std::uint8_t reply[cookieReplySize]);
  void wipe();

 private:
  std::uint8_t _mac1Key[32]{};
  Key _cookieKey{};
  std::uint8_t _cookie[16]{};
  Clock::time_point _cookieSet{};
  bool _hasCookie = false;
  std::uint8_t _lastMac1[16]{};
  bool _hasLastMac1 = false;
  std::chrono::milliseconds _refresh{120'000};
};

}  // namespace pellix::awg
