/*
 * Computes and checks the two 16-byte MACs that end a handshake message, and carries the cookie
 * that the second one is keyed with. CookieChecker derives a cookie from a rotating secret and the
 * sender's address, so it stores nothing per sender; createReply seals that cookie for the sender.
 * CookieGenerator opens the reply, keeps the cookie and uses it in later addMacs calls until it
 * ages out. Both need init before use.
 */
#include "awg/cookie.h"

#include <cstring>

namespace pellix::awg {

namespace {
crypto::Bytes bytes(const void* p, std::size_t n) { return {static_cast<const std::uint8_t*>(p), n}; }
}  // namespace

void CookieChecker::init(const Identity& local, std::chrono::milliseconds refresh) {
  std::lock_guard lock(_mutex);
  std::memcpy(_mac1Key, local.mac1Key, 32);
  std::memcpy(_cookieKey.data(), local.cookieKey, 32);
  // A zero time makes the next cookieFor draw a new secret.
  _secretSet = {};
  _refresh = refresh;
}

bool CookieChecker::checkMac1(std::span<const std::uint8_t> msg) const {
  if (msg.size() < 32) return false;
  std::uint8_t mac[16];
  crypto::mac(mac, bytes(_mac1Key, 32), {msg.first(msg.size() - 32)});
  return crypto::equal(mac, msg.data() + msg.size() - 32, 16);
}

// Runs with _mutex held by the caller. The secret is replaced on demand, not by a timer, and
// cookies made from the old one stop verifying at that moment.
void CookieChecker::cookieFor(std::string_view source, std::uint8_t out[16]) {
  auto now = Clock::now();
  if (_secretSet == Clock::time_point{} || now - _secretSet > _refresh) {
    crypto::randomBytes(_secret);
    _secretSet = now;
  }
  crypto::mac(out, bytes(_secret, 32), {bytes(source.data(), source.size())});
}

bool CookieChecker::checkMac2(std::span<const std::uint8_t> msg, std::string_view source) {
  if (msg.size() < 16) return false;
  std::uint8_t cookie[16], mac[16];
  {
    std::lock_guard lock(_mutex);
    cookieFor(source, cookie);
  }
  crypto::mac(mac, bytes(cookie, 16), {msg.first(msg.size() - 16)});
  crypto::wipe(cookie);
  return crypto::equal(mac, msg.data() + msg.size() - 16, 16);
}

// Needs a message of at least 32 bytes, since it reads MAC1 from there. The reply holds type at 0,
// receiver at 4, nonce at 8 and the sealed cookie at 32.
void CookieChecker::createReply(std::span<const std::uint8_t> msg, std::uint32_t receiver, std::string_view source,
                                std::uint32_t type, std::uint8_t out[cookieReplySize]) {
  std::uint8_t cookie[16];
  std::lock_guard lock(_mutex);
  cookieFor(source, cookie);
  writeLe32(out, type);
  writeLe32(out + 4, receiver);
  crypto::randomBytes({out + 8, 24});
  // The reply is bound to the MAC1 of the message it answers.
  crypto::xseal(out + 32, _cookieKey, out + 8, bytes(cookie, 16), msg.subspan(msg.size() - 32, 16));
  crypto::wipe(cookie);
}

void CookieChecker::wipe() {
  std::lock_guard lock(_mutex);
  crypto::wipe(_mac1Key);
  crypto::wipe(_cookieKey);
  crypto::wipe(_secret);
}

void CookieGenerator::init(const PeerKeys& peer, std::chrono::milliseconds refresh) {
  std::memcpy(_mac1Key, peer.mac1Key, 32);
  std::memcpy(_cookieKey.data(), peer.cookieKey, 32);
  _hasCookie = _hasLastMac1 = false;
  _refresh = refresh;
}

void CookieGenerator::addMacs(std::span<std::uint8_t> msg) {
  std::uint8_t* mac1 = msg.data() + msg.size() - 32;
  std::uint8_t* mac2 = msg.data() + msg.size() - 16;
  // MAC1 has to be written first because MAC2 covers it. In a 100-byte message MAC1 covers bytes 0
  // to 67 and sits at 68; MAC2 covers 0 to 83 and sits at 84.
  crypto::mac(mac1, bytes(_mac1Key, 32), {msg.first(msg.size() - 32)});
  std::memcpy(_lastMac1, mac1, 16);
  _hasLastMac1 = true;
  if (_hasCookie && Clock::now() - _cookieSet <= _refresh) {
    crypto::mac(mac2, bytes(_cookie, 16), {msg.first(msg.size() - 16)});
  } else {
    std::memset(mac2, 0, 16);
  }
}

bool CookieGenerator::consumeReply(const std::uint8_t reply[cookieReplySize]) {
  if (!_hasLastMac1) return false;
  std::uint8_t cookie[16];
  // Opens only if the reply was sealed over the MAC1 sent last; on failure the cookie already held
  // stays in use.
  if (!crypto::xopen(cookie, _cookieKey, reply + 8, bytes(reply + 32, 32), bytes(_lastMac1, 16))) return false;
  std::memcpy(_cookie, cookie, 16);
  crypto::wipe(cookie);
  _cookieSet = Clock::now();
  _hasCookie = true;
  return true;
}

void CookieGenerator::wipe() {
  crypto::wipe(_mac1Key);
  crypto::wipe(_cookieKey);
  crypto::wipe(_cookie);
  _hasCookie = _hasLastMac1 = false;
}

}  // namespace pellix::awg
