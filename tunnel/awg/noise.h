// Noise IKpsk2 as the protocol uses it: one create/consume pair per message,
// on byte buffers with the message layout below (after any padding prefix).
//
//   initiation (148): type u32 | sender u32 | ephemeral 32 | static 32+16 | timestamp 12+16 | mac1 16 | mac2 16
//   response    (92): type u32 | sender u32 | receiver u32 | ephemeral 32 | empty 0+16 | mac1 16 | mac2 16
//   cookie      (64): type u32 | receiver u32 | nonce 24 | cookie 16+16
//   transport (>=32): type u32 | receiver u32 | counter u64 | data n+16
// Integers are little-endian; `type` carries the header value (1-4 unless obfuscated).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "awg/crypto.h"

namespace pellix::awg {

using crypto::Key;
using Tai64n = std::array<std::uint8_t, 12>;

constexpr std::size_t initiationSize = 148;
constexpr std::size_t responseSize = 92;
constexpr std::size_t cookieReplySize = 64;
constexpr std::size_t transportHeaderSize = 16;
constexpr std::size_t minTransportSize = transportHeaderSize + crypto::tagSize;

std::uint32_t readLe32(const std::uint8_t* p);
void writeLe32(std::uint8_t* p, std::uint32_t v);
std::uint64_t readLe64(const std::uint8_t* p);
void writeLe64(std::uint8_t* p, std::uint64_t v);

// A static key pair with the keys derived from its public half.
struct Identity {
  Key privateKey{};
  Key publicKey{};
  std::uint8_t mac1Key[32]{};    // HASH("mac1----" || public)
  std::uint8_t cookieKey[32]{};  // HASH("cookie--" || public)
  bool set = false;

  void assign(const Key& privateKey);
  void wipe();
};

// What one side knows of the other.
struct PeerKeys {
  Key remoteStatic{};
  Key presharedKey{};
  Key staticStatic{};  // DH(local static, remote static); zero when it failed
  std::uint8_t mac1Key[32]{};
  std::uint8_t cookieKey[32]{};

  void assign(const Identity& local, const Key& remoteStatic, const Key& presharedKey);
  void wipe();
};

// One handshake in progress.
//   zeroed -> initiationCreated -> responseConsumed  (initiator)
//   zeroed -> initiationConsumed -> responseCreated  (responder)
// Keys are derived from the two final states, which then return to zeroed.
struct Handshake {
  enum class State { zeroed, initiationCreated, initiationConsumed, responseCreated, responseConsumed };
  State state = State::zeroed;
  std::uint8_t hash[32]{};
  std::uint8_t chainKey[32]{};
  Key localEphemeral{};
  Key remoteEphemeral{};
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;

  void wipe();
};
const char* toString(Handshake::State s);

// Initiator: writes the initiation without its MACs; `hs` becomes initiationCreated.
bool createInitiation(Handshake& hs, const Identity& local, const PeerKeys& peer, std::uint32_t type,
                      std::uint32_t sender, const Key& ephemeralPrivate, const Tai64n& timestamp,
                      std::uint8_t out[initiationSize]);

struct ConsumedInitiation {
  Key remoteStatic{};
  Tai64n timestamp{};
  Handshake hs;  // state initiationConsumed
  void wipe();
};
// Responder: decrypts an initiation; `findPeer` gives the keys of a known static key or null.
std::optional<ConsumedInitiation> consumeInitiation(const std::uint8_t msg[initiationSize], const Identity& local,
                                                    const std::function<const PeerKeys*(const Key&)>& findPeer);

// Responder: writes the response without its MACs; `hs` becomes responseCreated.
bool createResponse(Handshake& hs, const PeerKeys& peer, std::uint32_t type, std::uint32_t sender,
                    const Key& ephemeralPrivate, std::uint8_t out[responseSize]);

// Initiator: checks a response against `hs` (initiationCreated); on success responseConsumed.
bool consumeResponse(Handshake& hs, const Identity& local, const PeerKeys& peer, const std::uint8_t msg[responseSize]);

// Derives the transport keys from a final state and zeroes `hs`.
bool deriveKeys(Handshake& hs, Key& send, Key& receive);

// TAI64N of the wall clock, never earlier than or equal to the last one given for
// `owner` (a static public key) in this process.
Tai64n nextTimestamp(const Key& owner);
// TAI64N of a given time (seconds since 1970, nanoseconds).
Tai64n tai64n(std::uint64_t unixSeconds, std::uint32_t nanoseconds);
// a > b as timestamps.
bool after(const Tai64n& a, const Tai64n& b);

}  // namespace pellix::awg
