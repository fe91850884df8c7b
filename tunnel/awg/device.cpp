/*
 * Runs the tunnel: packets from the Tun are matched to a peer, encrypted and sent through the
 * Bind, and datagrams from the Bind are classified, authenticated, decrypted and delivered to the
 * Tun. Device only forwards to DeviceCore, which does the work. One mutex guards peers, indices
 * and counters, and methods ending in Locked expect it to be held. A peer without a usable keypair
 * has its packets staged while a handshake runs; beginSessionLocked then installs the new keys and
 * the staged packets are flushed. The receiver thread, the ticker and the Tun callback run between
 * up() and down().
 */
#include "awg/device.h"

#include <algorithm>
#include <cstring>

#include "awg/device_core.h"
#include "net/ip_header.h"

namespace pellix::awg {

namespace {

class ConfigCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "awg-config"; }
  std::string message(int c) const override {
    return c == static_cast<int>(ConfigError::endpoint) ? "endpoint refused" : "invalid configuration";
  }
};

class BindCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "awg-bind"; }
  std::string message(int c) const override {
    switch (static_cast<BindError>(c)) {
      case BindError::alreadyOpen:
        return "already open";
      case BindError::closed:
        return "closed";
      case BindError::badEndpoint:
        return "bad endpoint";
    }
    return "bind error";
  }
};

// Fails when the header claims more bytes than arrived. The length comes from the IP header and
// not from the buffer, since the decrypted buffer may end in padding.
bool sourceOf(std::span<const std::uint8_t> packet, net::IpAddress& src, std::size_t& length) {
  auto header = net::readIpHeader(packet);
  if (!header || header->packetSize < net::ipv4::kHeaderSize || header->packetSize > packet.size()) return false;
  length = header->packetSize;
  src = header->source;
  return true;
}

}  // namespace

// One static object per category, because std::error_code compares categories by address.
const std::error_category& configCategory() {
  static ConfigCategory c;
  return c;
}
std::error_code make_error_code(ConfigError e) { return {static_cast<int>(e), configCategory()}; }
const std::error_category& bindCategory() {
  static BindCategory c;
  return c;
}
std::error_code make_error_code(BindError e) { return {static_cast<int>(e), bindCategory()}; }
// Compares category as well as value, so a system error that happens to have the same number does
// not end the receive loop.
bool isClosedError(const std::error_code& ec) { return ec == BindError::closed; }

// ---- Device -------------------------------------------------------------

Device::Device(Tun& tun, Bind& bind, Timing timing) : _core(std::make_unique<DeviceCore>(tun, bind, timing)) {}
Device::~Device() { _core->close(); }
std::error_code Device::ipcSet(std::string_view text) { return _core->ipcSet(text); }
std::string Device::ipcGet() const { return _core->ipcGet(); }
std::error_code Device::up() { return _core->up(); }
void Device::down() { _core->down(); }
void Device::close() { _core->close(); }
Device::Drops Device::drops() const { return _core->drops(); }

// ---- life cycle -----------------------------------------------------------

DeviceCore::DeviceCore(Tun& tun, Bind& bind, Timing timing) : _tun(tun), _bind(bind), _timing(timing) {}

DeviceCore::~DeviceCore() { close(); }

Device::Drops DeviceCore::drops() const {
  std::lock_guard lock(_mutex);
  return _drops;
}

// Succeeds without doing anything when already up, and fails for good after close(). The socket is
// opened with the mutex released.
std::error_code DeviceCore::up() {
  {
    std::lock_guard lock(_mutex);
    if (_closed) return ConfigError::invalid;
    if (_up) return {};
  }
  Bind::Receive receive;
  std::uint16_t port = 0;
  if (auto ec = _bind.open(receive, port)) return ec;
  {
    std::lock_guard lock(_mutex);
    // Set before the receiver thread starts, because receiveDatagram discards what arrives while
    // _up is false.
    _up = true;
    _listenPort = port;
  }
  _receiver = std::thread([this, receive = std::move(receive)] {
    // Large enough for the largest UDP datagram, so none is cut short. The buffer is reused for
    // each receive.
    std::vector<std::uint8_t> buffer(65536);
    std::string from;
    while (true) {
      std::size_t size = 0;
      auto ec = receive(buffer, size, from);
      if (ec) {
        if (isClosedError(ec)) break;
        // A transient socket error (e.g. an ICMP refusal); keep listening.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(_mutex);
        if (!_up) break;
        continue;
      }
      receiveDatagram({buffer.data(), size}, from);
      // Flushes once at the end of a burst and not after each datagram.
      if (!_bind.moreWaiting()) _tun.flush();
    }
    crypto::wipe(buffer.data(), buffer.size());
  });
  _tickerId = Ticker::instance().add([this] { tick(); });
  _tun.attach([this](std::span<const std::uint8_t> packet) { sendPacket(packet); });
  std::lock_guard lock(_mutex);
  // Only peers with a keepalive interval open a session at once; the others wait for their first
  // packet.
  for (auto& p : _peers)
    if (p->keepaliveInterval > 0) sendKeepaliveLocked(*p);
  return {};
}

// Clears _up first, so callbacks still in flight return early. The rest runs without the mutex,
// because the receiver thread takes it and the join would otherwise deadlock. The bind has to
// close before the join, since that is what wakes a blocked receive. Peers are kept, so up() may
// follow.
void DeviceCore::down() {
  {
    std::lock_guard lock(_mutex);
    if (!_up) return;
    _up = false;
  }
  _tun.attach({});
  Ticker::instance().remove(_tickerId);
  _tickerId = 0;
  _bind.close();
  if (_receiver.joinable()) _receiver.join();
}

// Final, unlike down(). Repeated calls stop at _closed, so both destructors can call it. Threads
// are stopped before the peers and keys they use are destroyed.
void DeviceCore::close() {
  down();
  std::lock_guard lock(_mutex);
  if (_closed) return;
  _closed = true;
  _peers.clear();
  _indices.clear();
  _identity.wipe();
  _checker.wipe();
}

// ---- keypairs and indices -------------------------------------------------

std::uint32_t DeviceCore::newIndexLocked(Peer* p) {
  // Zero is excluded because it stands for "no index" in freeIndexLocked. A number already in use
  // makes emplace fail, and another is drawn.
  while (true) {
    std::uint32_t index;
    crypto::randomBytes({reinterpret_cast<std::uint8_t*>(&index), sizeof index});
    if (index != 0 && _indices.emplace(index, p).second) return index;
  }
}

void DeviceCore::freeIndexLocked(std::uint32_t index) {
  if (index) _indices.erase(index);
}

void DeviceCore::dropKeypairLocked(std::unique_ptr<Keypair>& kp) {
  if (!kp) return;
  // The index entry goes first, so no later datagram can be matched to a keypair that is gone.
  freeIndexLocked(kp->localIndex);
  kp.reset();
}

// Turns a finished handshake into a keypair and shifts the peer's slots. An initiator may send
// with it at once, so it becomes current. A responder parks it in next and goes on sending with
// current until consumeTransportLocked sees the new keys in use.
void DeviceCore::beginSessionLocked(Peer& p, bool initiator) {
  auto kp = std::make_unique<Keypair>();
  kp->localIndex = p.hs.localIndex;
  kp->remoteIndex = p.hs.remoteIndex;
  if (!deriveKeys(p.hs, kp->send, kp->receive)) {
    freeIndexLocked(kp->localIndex);
    p.hs.wipe();
    return;
  }
  // Cleared without freeing: the map entry must survive for the keypair. Otherwise the next
  // handshake would release hs.localIndex and cut off the live session.
  p.hs.localIndex = p.hs.remoteIndex = 0;  // the index now names the keypair
  kp->isInitiator = initiator;
  kp->created = Clock::now();
  if (initiator) {
    // A waiting next is newer than current, so it is the one kept as previous for datagrams still
    // under way, and current is dropped.
    if (p.next) {
      dropKeypairLocked(p.previous);
      p.previous = std::move(p.next);
      dropKeypairLocked(p.current);
    } else {
      dropKeypairLocked(p.previous);
      p.previous = std::move(p.current);
    }
    p.current = std::move(kp);
  } else {
    // Unconfirmed until the initiator's first transport message arrives.
    dropKeypairLocked(p.next);
    p.next = std::move(kp);
    dropKeypairLocked(p.previous);
  }
  onSessionDerivedLocked(p);
}

void DeviceCore::zeroPeerLocked(Peer& p) {
  dropKeypairLocked(p.previous);
  dropKeypairLocked(p.current);
  dropKeypairLocked(p.next);
  freeIndexLocked(p.hs.localIndex);
  p.hs.wipe();
}

void DeviceCore::removePeerLocked(Peer* p) {
  // _indices holds raw Peer pointers, so this peer's entries have to be gone before the peer is
  // destroyed.
  zeroPeerLocked(*p);
  std::erase_if(_peers, [p](const auto& q) { return q.get() == p; });
}

Peer* DeviceCore::peerByKeyLocked(const Key& key) {
  for (auto& p : _peers)
    if (crypto::equal(p->keys.remoteStatic.data(), key.data(), 32)) return p.get();
  return nullptr;
}

// ---- sending ---------------------------------------------------------------

Peer* DeviceCore::peerForDestinationLocked(std::span<const std::uint8_t> packet) {
  auto header = net::readIpHeader(packet);
  if (!header) return nullptr;
  const net::IpAddress& dst = header->destination;
  Peer* best = nullptr;
  int bestBits = -1;
  for (auto& p : _peers)
    for (const auto& r : p->allowed)
      if (r.bits > bestBits && r.contains(dst)) {
        best = p.get();
        bestBits = r.bits;
      }
  return best;
}

// A keypair expires for sending by message count or by age, whichever comes first.
bool DeviceCore::currentUsableLocked(const Peer& p) const {
  return p.current && p.current->sendNonce < rejectAfterMessages &&
         Clock::now() - p.current->created < _timing.rejectAfterTime;
}

void DeviceCore::writeRawLocked(const std::string& endpoint, std::span<const std::uint8_t> datagram) {
  (void)_bind.send({datagram}, endpoint);
}

// Puts the random padding for this kind in front of the message; the receiving side gets past it
// with the offset that classify reports.
void DeviceCore::writeLocked(Peer& p, MessageKind kind, std::span<const std::uint8_t> message) {
  std::uint32_t pad = _obf.paddingFor(kind);
  if (pad == 0) return writeRawLocked(p.endpoint, message);
  std::vector<std::uint8_t> d(pad + message.size());
  crypto::randomBytes({d.data(), pad});
  std::memcpy(d.data() + pad, message.data(), message.size());
  writeRawLocked(p.endpoint, d);
}

void DeviceCore::sendPacket(std::span<const std::uint8_t> packet) {
  std::lock_guard lock(_mutex);
  if (!_up) return;
  Peer* p = peerForDestinationLocked(packet);
  if (!p) return;
  // A packet also queues when the session is usable but others are waiting, so it can't overtake
  // them. A full queue loses its oldest packet.
  if (!currentUsableLocked(*p) || !p->staged.empty()) {
    if (p->staged.size() >= maxStagedPackets) p->staged.pop_front();
    p->staged.emplace_back(packet.begin(), packet.end());
    if (currentUsableLocked(*p))
      flushStagedLocked(*p);
    else
      sendInitiationLocked(*p, false);
    return;
  }
  sendTransportLocked(*p, packet);
}

// Needs a current keypair, which callers establish with currentUsableLocked. An empty plaintext
// makes a keepalive.
void DeviceCore::sendTransportLocked(Peer& p, std::span<const std::uint8_t> plaintext) {
  Keypair& kp = *p.current;
  if (p.endpoint.empty()) return;
  // Advanced before sealing, so a failure leaves a gap in the counters and not a reused nonce.
  std::uint64_t nonce = kp.sendNonce++;
  std::size_t padded = plaintext.size();
  if (padded % paddingMultiple) padded += paddingMultiple - padded % paddingMultiple;
  std::size_t mtu = static_cast<std::size_t>(std::max(_tun.mtu(), 0));
  // Padding must not push a packet past the MTU. If paddingMultiple is 16 and the MTU 1420, 100
  // bytes grow to 112 and 1415 would grow to 1424 but stop at 1420. A packet already above the MTU
  // gets no padding.
  if (padded > mtu) padded = std::max(plaintext.size(), mtu);
  std::vector<std::uint8_t> msg(transportHeaderSize + padded + crypto::tagSize, 0);
  writeLe32(msg.data(), _obf.headerFor(MessageKind::transport));
  writeLe32(msg.data() + 4, kp.remoteIndex);
  writeLe64(msg.data() + 8, nonce);
  if (!plaintext.empty()) std::memcpy(msg.data() + transportHeaderSize, plaintext.data(), plaintext.size());
  if (!crypto::seal(msg.data() + transportHeaderSize, kp.send, nonce, {msg.data() + transportHeaderSize, padded}, {}))
    return;
  writeLocked(p, MessageKind::transport, msg);
  p.txBytes += msg.size();
  onAnyAuthenticatedPacketTraversalLocked(p);
  onAnyAuthenticatedPacketSentLocked(p);
  if (!plaintext.empty()) onDataSentLocked(p);
  keepKeyFreshSendingLocked(p);
}

void DeviceCore::flushStagedLocked(Peer& p) {
  // Checked again for each packet, as every send uses up a nonce and time passes. What remains
  // waits for the handshake started below.
  while (!p.staged.empty() && currentUsableLocked(p)) {
    auto packet = std::move(p.staged.front());
    p.staged.pop_front();
    sendTransportLocked(p, packet);
  }
  if (!p.staged.empty()) sendInitiationLocked(p, false);
}

void DeviceCore::sendKeepaliveLocked(Peer& p) {
  // An empty packet is staged only if nothing waits, since real data serves equally well. Without
  // a usable session it stays queued and the flush starts a handshake.
  if (p.staged.empty()) p.staged.emplace_back();
  flushStagedLocked(p);
}

// Many paths ask for a handshake, so requests within rekeyTimeout of the last one are ignored
// here. The attempt count restarts unless this is a retry, even when the request is then ignored.
void DeviceCore::sendInitiationLocked(Peer& p, bool isRetry) {
  if (!isRetry) p.handshakeAttempts = 0;
  auto now = Clock::now();
  if (p.lastSentHandshake != Clock::time_point{} && now - p.lastSentHandshake < _timing.rekeyTimeout) return;
  if (p.endpoint.empty() || !_identity.set) return;
  p.lastSentHandshake = now;

  // Gives up the unfinished handshake: a late response to it no longer finds its index.
  freeIndexLocked(p.hs.localIndex);
  std::uint32_t index = newIndexLocked(&p);
  Key ephemeral;
  crypto::randomBytes(ephemeral);
  std::uint8_t msg[initiationSize];
  bool ok = createInitiation(p.hs, _identity, p.keys, _obf.headerFor(MessageKind::initiation), index, ephemeral,
                             nextTimestamp(_identity.publicKey), msg);
  crypto::wipe(ephemeral);
  if (!ok) {
    freeIndexLocked(index);
    return;
  }
  // Comes after the message is complete, because the MACs cover all bytes before them.
  p.cookies.addMacs({msg, initiationSize});
  // Special packets, then junk, then the initiation itself.
  for (const auto& d : _obf.specials()) writeRawLocked(p.endpoint, d);
  for (const auto& d : _obf.junk()) writeRawLocked(p.endpoint, d);
  writeLocked(p, MessageKind::initiation, {msg, initiationSize});
  p.txBytes += initiationSize;
  onAnyAuthenticatedPacketTraversalLocked(p);
  onAnyAuthenticatedPacketSentLocked(p);
  onHandshakeInitiatedLocked(p);
}

void DeviceCore::keepKeyFreshSendingLocked(Peer& p) {
  // Only the side that initiated the session renews it, which keeps both ends from starting
  // handshakes at the same moment.
  if (!p.current || !p.current->isInitiator) return;
  if (p.current->sendNonce > rekeyAfterMessages || Clock::now() - p.current->created > _timing.rekeyAfterTime)
    sendInitiationLocked(p, false);
}

void DeviceCore::keepKeyFreshReceivingLocked(Peer& p) {
  if (p.sentLastMinuteHandshake || !p.current || !p.current->isInitiator) return;
  // Leaves time for a new handshake before the keys expire: with limits of 180, 10 and 5 seconds,
  // a session older than 165 seconds is renewed. The flag allows this once until a response
  // arrives.
  auto limit = _timing.rejectAfterTime - _timing.keepaliveTimeout - _timing.rekeyTimeout;
  if (Clock::now() - p.current->created > limit) {
    p.sentLastMinuteHandshake = true;
    sendInitiationLocked(p, false);
  }
}

// ---- receiving -------------------------------------------------------------

void DeviceCore::receiveDatagram(std::span<const std::uint8_t> datagram, const std::string& from) {
  // Decrypted packets are collected here and delivered after the lock is released, so deliver runs
  // without the mutex that sendPacket takes.
  Delivery delivery;
  {
    std::lock_guard lock(_mutex);
    if (!_up) return;
    std::size_t offset = 0;
    MessageKind kind = _obf.classify(datagram, offset);
    // Starts at the header, behind any padding. The consumers read fixed offsets without a length
    // check of their own, so they depend on the kind that classify reported.
    auto msg = datagram.subspan(offset);
    switch (kind) {
      case MessageKind::initiation:
        consumeInitiationLocked(msg, from);
        break;
      case MessageKind::response:
        consumeResponseLocked(msg, from);
        break;
      case MessageKind::cookieReply:
        consumeCookieReplyLocked(msg);
        break;
      case MessageKind::transport:
        consumeTransportLocked(msg, from, delivery);
        break;
      case MessageKind::unknown:
        ++_drops.unknownType;
        break;
    }
  }
  for (const auto& packet : delivery.packets) _tun.deliver(packet);
}

bool DeviceCore::underLoadLocked() {
  auto now = Clock::now();
  if (now - _loadWindow > std::chrono::seconds(1)) {
    _loadWindow = now;
    _loadCount = 0;
  }
  // Counts this message too: with a limit of 20, the 21st in a window is the first under load.
  return ++_loadCount > _timing.handshakesUnderLoad;
}

// False when the message must not be processed: bad MAC1, or under load without a
// valid MAC2 (then a cookie reply goes back).
bool DeviceCore::checkLoadLocked(std::span<const std::uint8_t> msg, const std::string& from, std::uint32_t receiver) {
  if (!_identity.set || !_checker.checkMac1(msg)) {
    ++_drops.badMac;
    return false;
  }
  // MAC1 is checked earlier, so messages that fail it don't add to the load. underLoadLocked runs
  // first and so counts messages with a valid MAC2 as well.
  if (!underLoadLocked() || _checker.checkMac2(msg, from)) return true;
  std::uint8_t reply[cookieReplySize];
  _checker.createReply(msg, receiver, from, _obf.headerFor(MessageKind::cookieReply), reply);
  std::uint32_t pad = _obf.paddingFor(MessageKind::cookieReply);
  std::vector<std::uint8_t> d(pad + cookieReplySize);
  crypto::randomBytes({d.data(), pad});
  std::memcpy(d.data() + pad, reply, cookieReplySize);
  // Goes to the address the message came from; a peer's stored endpoint is not touched, as nothing
  // beyond the MACs is verified yet.
  writeRawLocked(from, d);
  return false;
}

void DeviceCore::consumeInitiationLocked(std::span<const std::uint8_t> msg, const std::string& from) {
  if (!checkLoadLocked(msg, from, readLe32(msg.data() + 4))) return;
  // The sender's static key becomes known only while the message is being decrypted, so the peer
  // is looked up through this callback.
  auto consumed = consumeInitiation(msg.data(), _identity, [this](const Key& k) -> const PeerKeys* {
    Peer* p = peerByKeyLocked(k);
    return p ? &p->keys : nullptr;
  });
  if (!consumed) {
    ++_drops.decrypt;
    return;
  }
  // The result is still separate from the peer. A replay is dropped below before it can replace a
  // running handshake, the timestamp or the endpoint.
  Peer* p = peerByKeyLocked(consumed->remoteStatic);
  auto now = Clock::now();
  // A replayed or flooded initiation: the timestamp must grow and arrive no faster than the rate.
  if (!p || !after(consumed->timestamp, p->lastTimestamp) ||
      (p->lastInitiationConsumption != Clock::time_point{} &&
       now - p->lastInitiationConsumption < _timing.handshakeInitiationRate)) {
    ++_drops.replay;
    consumed->wipe();
    return;
  }
  p->lastTimestamp = consumed->timestamp;
  p->lastInitiationConsumption = now;
  freeIndexLocked(p->hs.localIndex);
  p->hs = consumed->hs;
  consumed->wipe();
  // Replies follow the peer to whatever address it last authenticated from.
  p->endpoint = from;

  std::uint32_t index = newIndexLocked(p);
  Key ephemeral;
  crypto::randomBytes(ephemeral);
  std::uint8_t out[responseSize];
  bool ok = createResponse(p->hs, p->keys, _obf.headerFor(MessageKind::response), index, ephemeral, out);
  crypto::wipe(ephemeral);
  if (!ok) {
    freeIndexLocked(index);
    return;
  }
  p->cookies.addMacs({out, responseSize});
  beginSessionLocked(*p, false);
  writeLocked(*p, MessageKind::response, {out, responseSize});
  p->rxBytes += msg.size();
  p->txBytes += responseSize;
  onAnyAuthenticatedPacketReceivedLocked(*p);
  onAnyAuthenticatedPacketTraversalLocked(*p);
  onAnyAuthenticatedPacketSentLocked(*p);
}

void DeviceCore::consumeResponseLocked(std::span<const std::uint8_t> msg, const std::string& from) {
  std::uint32_t receiver = readLe32(msg.data() + 8);
  if (!checkLoadLocked(msg, from, readLe32(msg.data() + 4))) return;
  auto it = _indices.find(receiver);
  Peer* p = it == _indices.end() ? nullptr : it->second;
  // The index may name a keypair and not a pending handshake. A duplicate response fails here,
  // since beginSessionLocked has zeroed hs.localIndex.
  if (!p || p->hs.localIndex != receiver || !consumeResponse(p->hs, _identity, p->keys, msg.data())) {
    ++_drops.decrypt;
    return;
  }
  p->endpoint = from;
  beginSessionLocked(*p, true);
  p->rxBytes += msg.size();
  p->sentLastMinuteHandshake = false;
  onHandshakeCompleteLocked(*p);
  onAnyAuthenticatedPacketReceivedLocked(*p);
  onAnyAuthenticatedPacketTraversalLocked(*p);
  // Sends staged packets or an empty one at once, because the responder can't use the new keypair
  // until it receives a message under it.
  sendKeepaliveLocked(*p);
}

void DeviceCore::consumeCookieReplyLocked(std::span<const std::uint8_t> msg) {
  auto it = _indices.find(readLe32(msg.data() + 4));
  if (it == _indices.end() || !it->second->cookies.consumeReply(msg.data())) ++_drops.badMac;
}

void DeviceCore::consumeTransportLocked(std::span<const std::uint8_t> msg, const std::string& from, Delivery& out) {
  std::uint32_t receiver = readLe32(msg.data() + 4);
  auto it = _indices.find(receiver);
  Peer* p = it == _indices.end() ? nullptr : it->second;
  Keypair* kp = nullptr;
  if (p) {
    // The index leads to the peer, and this picks which of its sessions the message belongs to. An
    // index of an unfinished handshake matches none and counts as noKeypair.
    for (Keypair* k : {p->current.get(), p->previous.get(), p->next.get()})
      if (k && k->localIndex == receiver) kp = k;
  }
  if (!kp || Clock::now() - kp->created >= _timing.rejectAfterTime) {
    ++_drops.noKeypair;
    return;
  }
  std::uint64_t counter = readLe64(msg.data() + 8);
  std::vector<std::uint8_t> plain(msg.size() - minTransportSize);
  if (!crypto::open(plain.data(), kp->receive, counter, msg.subspan(transportHeaderSize), {})) {
    ++_drops.decrypt;
    return;
  }
  // Comes after decryption, so a forged counter can't advance the replay window and shut out
  // genuine messages.
  if (!kp->replay.validate(counter, rejectAfterMessages)) {
    ++_drops.replay;
    return;
  }
  if (kp == p->next.get()) {
    // The initiator used the new keypair: it is confirmed.
    dropKeypairLocked(p->previous);
    p->previous = std::move(p->current);
    // Moving the pointer leaves the Keypair object in place, so kp stays valid and is now the
    // current one.
    p->current = std::move(p->next);
    onHandshakeCompleteLocked(*p);
  }
  p->endpoint = from;
  p->rxBytes += msg.size();
  keepKeyFreshReceivingLocked(*p);
  onAnyAuthenticatedPacketReceivedLocked(*p);
  onAnyAuthenticatedPacketTraversalLocked(*p);
  if (!p->staged.empty()) flushStagedLocked(*p);
  if (plain.empty()) return;  // keepalive
  onDataReceivedLocked(*p);

  net::IpAddress src;
  std::size_t length = 0;
  // A peer may only send from addresses in its own allowed prefixes, the same list that picks the
  // peer for outgoing packets.
  if (!sourceOf(plain, src, length)) {
    ++_drops.notAllowed;
    return;
  }
  bool allowed =
      std::any_of(p->allowed.begin(), p->allowed.end(), [&](const net::IpPrefix& r) { return r.contains(src); });
  if (!allowed) {
    ++_drops.notAllowed;
    return;
  }
  // Cuts the sender's padding: a 100-byte packet that arrived as 112 bytes is delivered as 100.
  plain.resize(length);
  out.packets.push_back(std::move(plain));
}

}  // namespace pellix::awg
