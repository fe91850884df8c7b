// Inside the device.
//
// Flow: outbound IP packets arrive from the Tun (the stack's thread) in
// sendPacket(), are matched to a peer by allowed IPs, encrypted with the
// current keypair and written to the Bind; without one they are staged and a
// handshake starts. The receive thread reads datagrams, classifies them and
// hands them to the handler of their kind; decrypted packets go to the Tun.
// The timer thread calls tick(), which runs the expired timers.
//
// Locking: one mutex (`_mutex`) guards all state; functions ending in Locked
// need it held. Datagrams are written to the Bind under it (the Bind never
// calls back); packets are delivered to the Tun after it is released.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "awg/cookie.h"
#include "awg/device.h"
#include "awg/noise.h"
#include "awg/obfuscation.h"
#include "awg/replay.h"
#include "net/ip_address.h"

namespace pellix::awg {

constexpr std::uint64_t rekeyAfterMessages = 1ull << 60;
constexpr std::uint64_t rejectAfterMessages = ~0ull - (1ull << 13);
constexpr std::size_t maxStagedPackets = 128;
constexpr std::size_t paddingMultiple = 16;

struct Keypair {
  Key send{};
  Key receive{};
  std::uint64_t sendNonce = 0;
  ReplayFilter replay;
  bool isInitiator = false;
  Clock::time_point created{};
  std::uint32_t localIndex = 0;
  std::uint32_t remoteIndex = 0;

  ~Keypair() {
    crypto::wipe(send);
    crypto::wipe(receive);
  }
};

struct Peer {
  PeerKeys keys;
  CookieGenerator cookies;
  Handshake hs;
  Tai64n lastTimestamp{};
  Clock::time_point lastInitiationConsumption{};
  Clock::time_point lastSentHandshake{};
  std::unique_ptr<Keypair> previous, current, next;
  std::string endpoint;
  std::vector<net::IpPrefix> allowed;
  std::uint16_t keepaliveInterval = 0;
  std::deque<std::vector<std::uint8_t>> staged;

  // Timers: a deadline when armed.
  std::optional<Clock::time_point> retransmitHandshake, sendKeepalive, newHandshake, zeroKeyMaterial,
      persistentKeepalive;
  int handshakeAttempts = 0;
  bool needAnotherKeepalive = false;
  bool sentLastMinuteHandshake = false;

  std::uint64_t txBytes = 0, rxBytes = 0;
  std::int64_t lastHandshakeNanos = 0;  // wall clock, 0 before the first handshake

  ~Peer() {
    keys.wipe();
    cookies.wipe();
    hs.wipe();
  }
};

class DeviceCore {
 public:
  DeviceCore(Tun& tun, Bind& bind, Timing timing);
  ~DeviceCore();

  std::error_code ipcSet(std::string_view text);
  std::string ipcGet() const;
  std::error_code up();
  void down();
  void close();
  Device::Drops drops() const;

  // From the Tun: one outbound IP packet.
  void sendPacket(std::span<const std::uint8_t> packet);
  // From the receive thread: one datagram.
  void receiveDatagram(std::span<const std::uint8_t> datagram, const std::string& from);
  // From the timer thread.
  void tick();

 private:
  struct Delivery {
    std::vector<std::vector<std::uint8_t>> packets;
  };

  // send.cpp-like steps
  Peer* peerForDestinationLocked(std::span<const std::uint8_t> packet);
  Peer* peerByKeyLocked(const Key& key);
  bool currentUsableLocked(const Peer& p) const;
  void sendInitiationLocked(Peer& p, bool isRetry);
  void sendTransportLocked(Peer& p, std::span<const std::uint8_t> plaintext);
  void sendKeepaliveLocked(Peer& p);
  void flushStagedLocked(Peer& p);
  void writeLocked(Peer& p, MessageKind kind, std::span<const std::uint8_t> message);
  void writeRawLocked(const std::string& endpoint, std::span<const std::uint8_t> datagram);
  void keepKeyFreshSendingLocked(Peer& p);
  void keepKeyFreshReceivingLocked(Peer& p);

  // receive steps
  void consumeInitiationLocked(std::span<const std::uint8_t> msg, const std::string& from);
  void consumeResponseLocked(std::span<const std::uint8_t> msg, const std::string& from);
  void consumeCookieReplyLocked(std::span<const std::uint8_t> msg);
  void consumeTransportLocked(std::span<const std::uint8_t> msg, const std::string& from, Delivery& out);
  bool underLoadLocked();
  bool checkLoadLocked(std::span<const std::uint8_t> msg, const std::string& from, std::uint32_t receiver);

  // keypairs and indices
  std::uint32_t newIndexLocked(Peer* p);
  void freeIndexLocked(std::uint32_t index);
  void beginSessionLocked(Peer& p, bool initiator);
  void dropKeypairLocked(std::unique_ptr<Keypair>& kp);
  void zeroPeerLocked(Peer& p);
  void removePeerLocked(Peer* p);

  // timers.cpp: hooks ("call this when ...") and expiry handlers
  void onDataSentLocked(Peer& p);
  void onDataReceivedLocked(Peer& p);
  void onAnyAuthenticatedPacketSentLocked(Peer& p);
  void onAnyAuthenticatedPacketReceivedLocked(Peer& p);
  void onAnyAuthenticatedPacketTraversalLocked(Peer& p);
  void onHandshakeInitiatedLocked(Peer& p);
  void onHandshakeCompleteLocked(Peer& p);
  void onSessionDerivedLocked(Peer& p);
  void expiredRetransmitHandshakeLocked(Peer& p);
  void expiredSendKeepaliveLocked(Peer& p);
  void expiredNewHandshakeLocked(Peer& p);
  void expiredZeroKeyMaterialLocked(Peer& p);
  void expiredPersistentKeepaliveLocked(Peer& p);
  Clock::duration jitterLocked(std::chrono::milliseconds max);

  Tun& _tun;
  Bind& _bind;
  const Timing _timing;

  mutable std::mutex _mutex;
  Identity _identity;
  CookieChecker _checker;
  Obfuscation _obf;
  std::vector<std::unique_ptr<Peer>> _peers;
  std::unordered_map<std::uint32_t, Peer*> _indices;
  std::uint16_t _listenPort = 0;
  bool _up = false;
  bool _closed = false;
  Device::Drops _drops;
  Clock::time_point _loadWindow{};
  int _loadCount = 0;

  std::thread _receiver;
  std::uint64_t _tickerId = 0;
};

// The one timer thread: calls each registered function every 50 ms.
class Ticker {
 public:
  static Ticker& instance();
  std::uint64_t add(std::function<void()> fn);
  // After it returns the function is not running and will not run again.
  void remove(std::uint64_t id);

 private:
  Ticker() = default;
  void run();

  std::mutex _mutex;
  std::mutex _running;  // held while the functions run
  std::vector<std::pair<std::uint64_t, std::function<void()>>> _fns;
  std::uint64_t _next = 1;
  bool _started = false;
};

}  // namespace pellix::awg
