/*
 * Runs both sides of the handshake as a running transcript: each step folds public bytes into
 * `hash` and secrets into `chainKey`, so the two ends hold equal values only if they processed the
 * same bytes in the same order. The initiator calls createInitiation, then consumeResponse; the
 * responder calls consumeInitiation, then createResponse; each side finishes with deriveKeys.
 * `Handshake::state` enforces that order from the response onwards. Identity and PeerKeys must be
 * assigned beforehand, because they supply the static keys and the precomputed static-static
 * secret. The only state kept between calls outside the caller's objects is the table of last
 * timestamps.
 */
#include "awg/noise.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace pellix::awg {

namespace {

// These strings are hashed into the protocol's values, so changing one byte makes every handshake
// with other implementations fail.
constexpr char construction[] = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr char identifier[] = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr char labelMac1[] = "mac1----";
constexpr char labelCookie[] = "cookie--";

crypto::Bytes bytes(const void* p, std::size_t n) { return {static_cast<const std::uint8_t*>(p), n}; }
template <std::size_t N>
crypto::Bytes bytes(const std::array<std::uint8_t, N>& a) {
  return {a.data(), N};
}
// strlen leaves out the terminating NUL: "mac1----" contributes 8 bytes, not the array's 9.
crypto::Bytes text(const char* s) { return bytes(s, std::strlen(s)); }

struct Initial {
  std::uint8_t chainKey[32];
  std::uint8_t hash[32];
};
// Computed once, on first use; initialisation of a local static is thread-safe. Both create and
// consume start from these values.
const Initial& initial() {
  static const Initial v = [] {
    Initial r;
    crypto::hash(r.chainKey, {text(construction)});
    crypto::hash(r.hash, {bytes(r.chainKey, 32), text(identifier)});
    return r;
  }();
  return v;
}

// HKDF over HMAC-BLAKE2s with one to three outputs.
void kdf(const std::uint8_t key[32], crypto::Bytes input, std::uint8_t* t1, std::uint8_t* t2 = nullptr,
         std::uint8_t* t3 = nullptr) {
  // Results go through locals because callers pass the same chain key as `key` and `t1`. `b` is
  // also needed for the third output, even when the caller wants only that one.
  std::uint8_t prk[32], a[32], b[32];
  const std::uint8_t one = 1, two = 2, three = 3;
  crypto::hmac(prk, bytes(key, 32), {input});
  crypto::hmac(a, bytes(prk, 32), {bytes(&one, 1)});
  if (t2 || t3) crypto::hmac(b, bytes(prk, 32), {bytes(a, 32), bytes(&two, 1)});
  if (t3) crypto::hmac(t3, bytes(prk, 32), {bytes(b, 32), bytes(&three, 1)});
  if (t2) std::memcpy(t2, b, 32);
  std::memcpy(t1, a, 32);
  crypto::wipe(prk);
  crypto::wipe(a);
  crypto::wipe(b);
}

// Replaces h with HASH(h || data). The temporary keeps h intact while it is still being read as
// input.
void mixHash(std::uint8_t h[32], crypto::Bytes data) {
  std::uint8_t out[32];
  crypto::hash(out, {bytes(h, 32), data});
  std::memcpy(h, out, 32);
}

void mixKey(std::uint8_t ck[32], crypto::Bytes data) { kdf(ck, data, ck); }

Key toKey(const std::uint8_t* p) {
  Key k;
  std::memcpy(k.data(), p, 32);
  return k;
}

}  // namespace

// Each byte is widened before shifting: a plain p[3] would promote to signed int, and a value of
// 0x80 or more shifted by 24 would reach the sign bit. Bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void writeLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t readLe64(const std::uint8_t* p) { return readLe32(p) | std::uint64_t(readLe32(p + 4)) << 32; }
void writeLe64(std::uint8_t* p, std::uint64_t v) {
  writeLe32(p, static_cast<std::uint32_t>(v));
  writeLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

void Identity::assign(const Key& key) {
  privateKey = key;
  // `set` records whether the public key could be computed; the handshake functions that take an
  // Identity to begin or consume an initiation refuse to run without it.
  set = crypto::publicKey(privateKey, publicKey);
  crypto::hash(mac1Key, {text(labelMac1), bytes(publicKey)});
  crypto::hash(cookieKey, {text(labelCookie), bytes(publicKey)});
}

void Identity::wipe() { crypto::wipe(*this); }

void PeerKeys::assign(const Identity& local, const Key& remote, const Key& psk) {
  remoteStatic = remote;
  presharedKey = psk;
  // An all-zero value marks a peer no handshake can use; createInitiation and consumeInitiation
  // both test for it. The secret depends on the local private key, so every peer must be assigned
  // again after the identity changes.
  if (!local.set || !crypto::x25519(local.privateKey, remote, staticStatic)) staticStatic = Key{};
  crypto::hash(mac1Key, {text(labelMac1), bytes(remoteStatic)});
  crypto::hash(cookieKey, {text(labelCookie), bytes(remoteStatic)});
}

void PeerKeys::wipe() { crypto::wipe(*this); }

void Handshake::wipe() {
  crypto::wipe(hash);
  crypto::wipe(chainKey);
  crypto::wipe(localEphemeral);
  crypto::wipe(remoteEphemeral);
  localIndex = remoteIndex = 0;
  state = State::zeroed;
}

void ConsumedInitiation::wipe() {
  hs.wipe();
  crypto::wipe(remoteStatic);
}

const char* toString(Handshake::State s) {
  switch (s) {
    case Handshake::State::zeroed:
      return "zeroed";
    case Handshake::State::initiationCreated:
      return "initiationCreated";
    case Handshake::State::initiationConsumed:
      return "initiationConsumed";
    case Handshake::State::responseCreated:
      return "responseCreated";
    case Handshake::State::responseConsumed:
      return "responseConsumed";
  }
  return "?";
}

bool createInitiation(Handshake& hs, const Identity& local, const PeerKeys& peer, std::uint32_t type,
                      std::uint32_t sender, const Key& ephemeralPrivate, const Tai64n& timestamp,
                      std::uint8_t out[initiationSize]) {
  // Returning here, or at the ephemeral key check below, leaves `hs` untouched; a failure further
  // down wipes it.
  if (!local.set || crypto::isZero(peer.staticStatic.data(), 32)) return false;
  Key ephemeralPublic, dh, key;
  if (!crypto::publicKey(ephemeralPrivate, ephemeralPublic)) return false;
  std::memcpy(hs.chainKey, initial().chainKey, 32);
  std::memcpy(hs.hash, initial().hash, 32);
  // The responder's static key enters the hash first. consumeInitiation mixes in its own public
  // key at this point, so a message meant for another key fails to decrypt.
  mixHash(hs.hash, bytes(peer.remoteStatic));
  hs.localEphemeral = ephemeralPrivate;
  hs.localIndex = sender;

  // Bytes 116 to 147, the two MACs, stay zero for the caller to fill: 8 + 32 ephemeral = 40, + 48
  // static = 88, + 28 timestamp = 116.
  std::memset(out, 0, initiationSize);
  writeLe32(out, type);
  writeLe32(out + 4, sender);
  std::memcpy(out + 8, ephemeralPublic.data(), 32);
  mixKey(hs.chainKey, bytes(ephemeralPublic));
  mixHash(hs.hash, bytes(ephemeralPublic));

  // es: the static key, encrypted
  bool ok = crypto::x25519(ephemeralPrivate, peer.remoteStatic, dh);
  if (ok) {
    kdf(hs.chainKey, bytes(dh), hs.chainKey, key.data());
    // Nonce 0 is sound because each derived key seals one message only. The hash so far is the
    // associated data, and the ciphertext is mixed in only afterwards; the receiver must keep that
    // order.
    ok = crypto::seal(out + 40, key, 0, bytes(local.publicKey), bytes(hs.hash, 32));
    mixHash(hs.hash, bytes(out + 40, 48));
  }
  // ss: the timestamp, encrypted
  if (ok) {
    kdf(hs.chainKey, bytes(peer.staticStatic), hs.chainKey, key.data());
    ok = crypto::seal(out + 88, key, 0, bytes(timestamp), bytes(hs.hash, 32));
    mixHash(hs.hash, bytes(out + 88, 28));
  }
  crypto::wipe(dh);
  crypto::wipe(key);
  if (!ok) {
    hs.wipe();
    return false;
  }
  hs.state = Handshake::State::initiationCreated;
  return true;
}

// Neither the type nor the MAC fields are read here, and the timestamp is handed back without
// being compared with an earlier one. Any failure returns nullopt with the partial state wiped.
std::optional<ConsumedInitiation> consumeInitiation(const std::uint8_t msg[initiationSize], const Identity& local,
                                                    const std::function<const PeerKeys*(const Key&)>& findPeer) {
  if (!local.set) return std::nullopt;
  ConsumedInitiation r;
  Handshake& hs = r.hs;
  std::memcpy(hs.chainKey, initial().chainKey, 32);
  std::memcpy(hs.hash, initial().hash, 32);
  mixHash(hs.hash, bytes(local.publicKey));
  hs.remoteIndex = readLe32(msg + 4);
  hs.remoteEphemeral = toKey(msg + 8);
  mixKey(hs.chainKey, bytes(hs.remoteEphemeral));
  mixHash(hs.hash, bytes(hs.remoteEphemeral));

  Key dh, key;
  bool ok = crypto::x25519(local.privateKey, hs.remoteEphemeral, dh);
  const PeerKeys* peer = nullptr;
  if (ok) {
    kdf(hs.chainKey, bytes(dh), hs.chainKey, key.data());
    ok = crypto::open(r.remoteStatic.data(), key, 0, bytes(msg + 40, 48), bytes(hs.hash, 32));
    mixHash(hs.hash, bytes(msg + 40, 48));
  }
  if (ok) {
    // The sender's identity is known only once its static key has been decrypted, so the lookup
    // cannot come earlier. The returned pointer must stay valid until the timestamp is opened.
    peer = findPeer(r.remoteStatic);
    ok = peer && !crypto::isZero(peer->staticStatic.data(), 32);
  }
  if (ok) {
    kdf(hs.chainKey, bytes(peer->staticStatic), hs.chainKey, key.data());
    ok = crypto::open(r.timestamp.data(), key, 0, bytes(msg + 88, 28), bytes(hs.hash, 32));
    mixHash(hs.hash, bytes(msg + 88, 28));
  }
  crypto::wipe(dh);
  crypto::wipe(key);
  if (!ok) {
    r.wipe();
    return std::nullopt;
  }
  hs.state = Handshake::State::initiationConsumed;
  return r;
}

bool createResponse(Handshake& hs, const PeerKeys& peer, std::uint32_t type, std::uint32_t sender,
                    const Key& ephemeralPrivate, std::uint8_t out[responseSize]) {
  // Needs the hash and chain key left by consumeInitiation, and a second call on the same `hs` is
  // refused because the state has moved on.
  if (hs.state != Handshake::State::initiationConsumed) return false;
  Key ephemeralPublic, dh, tau, key;
  if (!crypto::publicKey(ephemeralPrivate, ephemeralPublic)) return false;
  hs.localEphemeral = ephemeralPrivate;
  hs.localIndex = sender;
  std::memset(out, 0, responseSize);
  writeLe32(out, type);
  writeLe32(out + 4, sender);
  writeLe32(out + 8, hs.remoteIndex);
  std::memcpy(out + 12, ephemeralPublic.data(), 32);
  mixHash(hs.hash, bytes(ephemeralPublic));
  mixKey(hs.chainKey, bytes(ephemeralPublic));

  bool ok = crypto::x25519(ephemeralPrivate, hs.remoteEphemeral, dh);  // ee
  if (ok) {
    mixKey(hs.chainKey, bytes(dh));
    ok = crypto::x25519(ephemeralPrivate, peer.remoteStatic, dh);  // se
  }
  if (ok) {
    mixKey(hs.chainKey, bytes(dh));
    // The preshared key yields three outputs: the new chain key, `tau` for the hash and the
    // sealing key. Peers with different preshared keys therefore fail at the tag.
    kdf(hs.chainKey, bytes(peer.presharedKey), hs.chainKey, tau.data(), key.data());  // psk
    mixHash(hs.hash, bytes(tau));
    // The plaintext is empty, so only the 16-byte tag is written, at 44 to 59; the MACs follow
    // from 60.
    ok = crypto::seal(out + 44, key, 0, {}, bytes(hs.hash, 32));
    mixHash(hs.hash, bytes(out + 44, 16));
  }
  crypto::wipe(dh);
  crypto::wipe(tau);
  crypto::wipe(key);
  if (!ok) {
    hs.wipe();
    return false;
  }
  hs.state = Handshake::State::responseCreated;
  return true;
}

bool consumeResponse(Handshake& hs, const Identity& local, const PeerKeys& peer, const std::uint8_t msg[responseSize]) {
  // The receiver index must be the one sent in the initiation, so an answer to an earlier,
  // replaced attempt is rejected before any key agreement.
  if (hs.state != Handshake::State::initiationCreated || readLe32(msg + 8) != hs.localIndex) return false;
  // Work on a copy so a forged response leaves the pending handshake intact.
  Handshake next = hs;
  Key remoteEphemeral = toKey(msg + 12), dh, tau, key;
  mixHash(next.hash, bytes(remoteEphemeral));
  mixKey(next.chainKey, bytes(remoteEphemeral));
  bool ok = crypto::x25519(next.localEphemeral, remoteEphemeral, dh);  // ee
  if (ok) {
    mixKey(next.chainKey, bytes(dh));
    // The responder computed this secret as its ephemeral private key with our static public key;
    // the opposite halves give the same result.
    ok = crypto::x25519(local.privateKey, remoteEphemeral, dh);  // se
  }
  if (ok) {
    mixKey(next.chainKey, bytes(dh));
    kdf(next.chainKey, bytes(peer.presharedKey), next.chainKey, tau.data(), key.data());
    mixHash(next.hash, bytes(tau));
    // Nothing is decrypted into this; it just gives open() a valid output pointer for a
    // zero-length plaintext.
    std::uint8_t empty[1];
    ok = crypto::open(empty, key, 0, bytes(msg + 44, 16), bytes(next.hash, 32));
    mixHash(next.hash, bytes(msg + 44, 16));
  }
  crypto::wipe(dh);
  crypto::wipe(tau);
  crypto::wipe(key);
  if (ok) {
    next.remoteIndex = readLe32(msg + 4);
    next.remoteEphemeral = remoteEphemeral;
    next.state = Handshake::State::responseConsumed;
    hs = next;
  }
  // Runs on success as well, since the copy holds the same secrets as `hs`.
  next.wipe();
  return ok;
}

bool deriveKeys(Handshake& hs, Key& send, Key& receive) {
  bool initiator = hs.state == Handshake::State::responseConsumed;
  if (!initiator && hs.state != Handshake::State::responseCreated) return false;
  Key first, second;
  kdf(hs.chainKey, {}, first.data(), second.data());
  // Both ends derive the same pair, so the roles must swap it: the initiator sends with the first
  // key and the responder receives with it.
  send = initiator ? first : second;
  receive = initiator ? second : first;
  crypto::wipe(first);
  crypto::wipe(second);
  // wipe() clears the indices too, yet they are still needed to address the session, so they are
  // saved and put back. The zeroed state makes a second derivation fail.
  std::uint32_t local = hs.localIndex, remote = hs.remoteIndex;
  hs.wipe();
  hs.localIndex = local;
  hs.remoteIndex = remote;
  return true;
}

Tai64n tai64n(std::uint64_t unixSeconds, std::uint32_t nanoseconds) {
  Tai64n t;
  // TAI64 labels start at 2^62, and 10 is the TAI-UTC offset at the 1970 epoch. Unix second 0
  // becomes 0x400000000000000A.
  std::uint64_t s = (1ull << 62) + 10 + unixSeconds;
  for (int i = 0; i < 8; ++i) t[i] = static_cast<std::uint8_t>(s >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) t[8 + i] = static_cast<std::uint8_t>(nanoseconds >> (24 - 8 * i));
  return t;
}

// Byte comparison matches time order because tai64n writes both fields big-endian. Equal
// timestamps give false.
bool after(const Tai64n& a, const Tai64n& b) { return std::memcmp(a.data(), b.data(), a.size()) > 0; }

Tai64n nextTimestamp(const Key& owner) {
  // Keyed by a hash of the public key, so no key is kept here.
  static std::mutex mutex;
  // Being static, the table outlives any single device, so recreating one with the same key does
  // not restart its timestamps.
  static std::map<std::array<std::uint8_t, 32>, std::pair<std::uint64_t, std::uint32_t>> last;
  std::array<std::uint8_t, 32> id;
  crypto::hash(id.data(), {bytes(owner)});
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  auto nanos =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() % 1'000'000'000);
  // Whitened to ~16 ms, so the value tells little about when the packet was made.
  nanos &= ~0xffffffu;
  std::lock_guard lock(mutex);
  auto it = last.find(id);
  if (it != last.end()) {
    auto [ls, ln] = it->second;
    // Covers calls within one whitened step, a clock set back, and threads that take the lock in a
    // different order from their clock reads. After (100 s, 0 ns), another reading of (100, 0)
    // gives (100, 1); after (100, 999999999) it carries to (101, 0).
    if (secs < ls || (secs == ls && nanos <= ln)) {
      secs = ls;
      nanos = ln + 1;
      if (nanos >= 1'000'000'000) {
        ++secs;
        nanos = 0;
      }
    }
  }
  last[id] = {secs, nanos};
  return tai64n(secs, nanos);
}

}  // namespace pellix::awg
