// Timers of a peer: hooks named after the event that arms or stops them, and
// one expiry handler per timer. tick() runs the expired ones.
#include <chrono>
#include <condition_variable>

#include "awg/device_core.h"

namespace pellix::awg {

using namespace std::chrono;

Clock::duration DeviceCore::jitterLocked(milliseconds max) {
  std::uint32_t r;
  crypto::randomBytes({reinterpret_cast<std::uint8_t*>(&r), sizeof r});
  return milliseconds(r % (max.count() + 1));
}

// Call this after sending a data (non-keepalive) packet.
void DeviceCore::onDataSentLocked(Peer& p) {
  if (!p.newHandshake)
    p.newHandshake = Clock::now() + _timing.keepaliveTimeout + _timing.rekeyTimeout + jitterLocked(milliseconds(333));
}

// Call this after receiving a data (non-keepalive) packet.
void DeviceCore::onDataReceivedLocked(Peer& p) {
  if (!p.sendKeepalive)
    p.sendKeepalive = Clock::now() + _timing.keepaliveTimeout;
  else
    p.needAnotherKeepalive = true;
}

// Call this after any authenticated packet was sent: a keepalive would be redundant.
void DeviceCore::onAnyAuthenticatedPacketSentLocked(Peer& p) { p.sendKeepalive.reset(); }

// Call this after any authenticated packet was received: the peer is alive.
void DeviceCore::onAnyAuthenticatedPacketReceivedLocked(Peer& p) { p.newHandshake.reset(); }

// Call this after any authenticated packet went either way.
void DeviceCore::onAnyAuthenticatedPacketTraversalLocked(Peer& p) {
  if (p.keepaliveInterval > 0) p.persistentKeepalive = Clock::now() + seconds(p.keepaliveInterval);
}

// Call this after sending a handshake initiation.
void DeviceCore::onHandshakeInitiatedLocked(Peer& p) {
  p.retransmitHandshake = Clock::now() + _timing.rekeyTimeout + jitterLocked(milliseconds(333));
}

// Call this when a handshake completed (response consumed, or the first transport with a new keypair).
void DeviceCore::onHandshakeCompleteLocked(Peer& p) {
  p.retransmitHandshake.reset();
  p.handshakeAttempts = 0;
  p.lastHandshakeNanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// Call this when new transport keys were derived.
void DeviceCore::onSessionDerivedLocked(Peer& p) { p.zeroKeyMaterial = Clock::now() + 3 * _timing.rejectAfterTime; }

void DeviceCore::expiredRetransmitHandshakeLocked(Peer& p) {
  auto maxAttempts = _timing.rekeyAttemptTime / _timing.rekeyTimeout;
  if (p.handshakeAttempts > maxAttempts) {
    // Give up for now; staged packets would be stale by the next attempt.
    p.sendKeepalive.reset();
    p.staged.clear();
    if (!p.zeroKeyMaterial) p.zeroKeyMaterial = Clock::now() + 3 * _timing.rejectAfterTime;
    return;
  }
  ++p.handshakeAttempts;
  sendInitiationLocked(p, true);
}

void DeviceCore::expiredSendKeepaliveLocked(Peer& p) {
  sendKeepaliveLocked(p);
  if (p.needAnotherKeepalive) {
    p.needAnotherKeepalive = false;
    p.sendKeepalive = Clock::now() + _timing.keepaliveTimeout;
  }
}

void DeviceCore::expiredNewHandshakeLocked(Peer& p) { sendInitiationLocked(p, false); }

void DeviceCore::expiredZeroKeyMaterialLocked(Peer& p) { zeroPeerLocked(p); }

void DeviceCore::expiredPersistentKeepaliveLocked(Peer& p) {
  if (p.keepaliveInterval > 0) sendKeepaliveLocked(p);
}

void DeviceCore::tick() {
  std::lock_guard lock(_mutex);
  if (!_up) return;
  auto now = Clock::now();
  auto due = [now](std::optional<Clock::time_point>& t) {
    if (!t || *t > now) return false;
    t.reset();
    return true;
  };
  for (auto& peer : _peers) {
    Peer& p = *peer;
    if (due(p.retransmitHandshake)) expiredRetransmitHandshakeLocked(p);
    if (due(p.sendKeepalive)) expiredSendKeepaliveLocked(p);
    if (due(p.newHandshake)) expiredNewHandshakeLocked(p);
    if (due(p.zeroKeyMaterial)) expiredZeroKeyMaterialLocked(p);
    if (due(p.persistentKeepalive)) expiredPersistentKeepaliveLocked(p);
  }
}

// ---- the timer thread ------------------------------------------------------

Ticker& Ticker::instance() {
  static Ticker* t = new Ticker();  // never destroyed: devices may tick during exit
  return *t;
}

std::uint64_t Ticker::add(std::function<void()> fn) {
  std::lock_guard lock(_mutex);
  std::uint64_t id = _next++;
  _fns.emplace_back(id, std::move(fn));
  if (!_started) {
    _started = true;
    std::thread([this] { run(); }).detach();
  }
  return id;
}

void Ticker::remove(std::uint64_t id) {
  if (!id) return;
  std::lock_guard running(_running);
  std::lock_guard lock(_mutex);
  std::erase_if(_fns, [id](const auto& f) { return f.first == id; });
}

void Ticker::run() {
  while (true) {
    std::this_thread::sleep_for(milliseconds(50));
    std::lock_guard running(_running);
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(_mutex);
      for (auto& [id, fn] : _fns) fns.push_back(fn);
    }
    for (auto& fn : fns) fn();
  }
}

}  // namespace pellix::awg
