// The device's receive path: datagrams from anyone, in any state of the
// handshake, against a pair of our devices wired together in memory.
//
// The pairs are made and brought up once (a pair per setup); each input
// starts from fresh peers on both sides (replace_peers) and the same random
// sequence, so it replays the same way and its opening handshake is cheap
// (quick_crypto.cpp keeps the X25519 results).
//
// Input: one setup byte, then operations.
//   setup bit 0: obfuscation on (junk, specials, padding, header ranges)
//   setup bits 1-2: how far the handshake got before the operations:
//     0 nothing sent, 1 A's initiation sent, 2 B answered, 3 both sides keyed
//   setup bit 3: both devices under load (every handshake needs a cookie)
//   operation: a kind byte, a length byte, then that many bytes:
//     0 the bytes as a datagram to B        1 the bytes as a datagram to A
//     2 a datagram already sent, with the bytes written over it from an
//       offset (index, offset, bytes), again to its receiver
//     3 the bytes as an IP packet sent by A  4 the same from B
//     5 everything sent so far delivered once more (replays)
//     6 what is waiting delivered            7 the bytes as a datagram to B
//                                              from an unknown sender
// Datagrams that a device sends are logged; only operations deliver them.
// Every packet a device hands to its tun must come from its peer's allowed
// addresses and be a whole IP packet.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "awg/bind.h"
#include "awg/device_core.h"
#include "awg/tun.h"
#include "quick_crypto.h"

namespace {

using namespace pellix;
using Datagram = std::vector<std::uint8_t>;

// Sent datagrams are kept, not delivered; receive() blocks until close().
class LogBind final : public awg::Bind {
 public:
  explicit LogBind(std::string peer) : _peer(std::move(peer)) {}
  std::error_code open(Receive& receive, std::uint16_t& port) override {
    port = 1;
    _closed = false;
    receive = [this](std::span<std::uint8_t>, std::size_t&, std::string&) -> std::error_code {
      std::unique_lock lock(_m);
      _cv.wait(lock, [&] { return _closed; });
      return awg::BindError::closed;
    };
    return {};
  }
  void close() override {
    std::lock_guard lock(_m);
    _closed = true;
    _cv.notify_all();
  }
  std::error_code send(const std::vector<std::span<const std::uint8_t>>& batch, std::string_view) override {
    std::lock_guard lock(_m);
    for (auto d : batch) log.emplace_back(d.begin(), d.end());
    return {};
  }
  std::error_code parseEndpoint(std::string_view text, std::string& endpoint) override {
    if (text != _peer) return awg::BindError::badEndpoint;
    endpoint = _peer;
    return {};
  }
  void clear() {
    std::lock_guard lock(_m);
    log.clear();
  }
  std::vector<Datagram> sent(std::size_t from) {
    std::lock_guard lock(_m);
    if (from >= log.size()) return {};
    return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
  }
  std::size_t count() {
    std::lock_guard lock(_m);
    return log.size();
  }

 private:
  std::string _peer;
  std::mutex _m;
  std::condition_variable _cv;
  bool _closed = true;
  std::vector<Datagram> log;
};

// Checks what the device delivers: an IPv4 packet from `source`, cut to its length.
class CheckTun final : public awg::Tun {
 public:
  explicit CheckTun(std::array<std::uint8_t, 4> source) : _source(source) {}
  void deliver(std::span<const std::uint8_t> p) override {
    if (p.size() < 20 || p[0] >> 4 != 4) std::abort();
    std::size_t length = std::size_t(p[2]) << 8 | p[3];
    if (length != p.size() || std::memcmp(p.data() + 12, _source.data(), 4) != 0) std::abort();
  }
  void attach(Outbound) override {}
  int mtu() const override { return 1420; }

 private:
  std::array<std::uint8_t, 4> _source;
};

const char* kObfuscation =
    "jc=3\njmin=10\njmax=50\ns1=15\ns2=25\ns3=7\ns4=9\n"
    "h1=100-200\nh2=300-400\nh3=500\nh4=600-700\n"
    "i1=<b 0xdeadbeef><r 16>\ni2=<t><rc 8><rd 4>\n";
// Fixed keys: the inputs replay the same way every time.
const char* kPrivA = "e84b5a6d2717c1003a13b431570353dbaca9146cf150c5f8575680feba52027a";
const char* kPrivB = "c0d3b2ef1b2d4a2f8a3b9e4c1d2e3f405060708090a0b0c0d0e0f00112233445";
const char* kPsk = "0101010101010101010101010101010101010101010101010101010101010101";

std::string hex(const awg::crypto::Key& k) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (auto b : k) r += {d[b >> 4], d[b & 15]};
  return r;
}
awg::crypto::Key unhex(const char* h) {
  awg::crypto::Key k{};
  for (std::size_t i = 0; i < 32; ++i)
    k[i] = static_cast<std::uint8_t>(std::stoi(std::string(h + 2 * i, 2), nullptr, 16));
  return k;
}
std::string publicHex(const char* priv) {
  awg::crypto::Key pub{};
  awg::crypto::publicKey(unhex(priv), pub);
  return hex(pub);
}

Datagram ipv4(std::array<std::uint8_t, 4> src, std::array<std::uint8_t, 4> dst, const std::uint8_t* payload,
              std::size_t n) {
  Datagram p(20 + n, 0);
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  p[8] = 64;
  p[9] = 17;
  std::memcpy(p.data() + 12, src.data(), 4);
  std::memcpy(p.data() + 16, dst.data(), 4);
  if (n) std::memcpy(p.data() + 20, payload, n);
  return p;
}

awg::Timing timing(bool underLoad) {
  awg::Timing t;
  t.handshakesUnderLoad = underLoad ? 0 : std::numeric_limits<int>::max();
  return t;
}

struct Pair {
  LogBind bindA{"B"}, bindB{"A"};
  CheckTun tunA{{10, 0, 0, 1}}, tunB{{10, 0, 0, 2}};
  awg::DeviceCore a, b;
  std::string peerOfA, peerOfB;                // each side's peer section
  std::size_t deliveredA = 0, deliveredB = 0;  // how much of each log the other side got

  Pair(bool obfuscated, bool underLoad) : a{tunA, bindA, timing(underLoad)}, b{tunB, bindB, timing(underLoad)} {
    std::string obf = obfuscated ? kObfuscation : "";
    std::string psk = obfuscated ? std::string("preshared_key=") + kPsk + "\n" : "";
    peerOfA = "public_key=" + publicHex(kPrivB) + "\n" + psk + "endpoint=B\nallowed_ip=10.0.0.1/32\n";
    peerOfB = "public_key=" + publicHex(kPrivA) + "\n" + psk + "allowed_ip=10.0.0.2/32\n";
    if (a.ipcSet("private_key=" + std::string(kPrivA) + "\n" + obf) ||
        b.ipcSet("private_key=" + std::string(kPrivB) + "\n" + obf) || a.up() || b.up())
      std::abort();
  }

  // Fresh peers on both sides: no handshake, keys, timers, cookies or staged packets left.
  void reset() {
    if (a.ipcSet("replace_peers=true\n" + peerOfA) || b.ipcSet("replace_peers=true\n" + peerOfB)) std::abort();
    bindA.clear();
    bindB.clear();
    deliveredA = deliveredB = 0;
  }

  // Delivers what A sent to B and what B sent to A, since last time.
  void pumpA() {
    auto d = bindA.sent(deliveredA);
    deliveredA += d.size();
    for (auto& x : d) b.receiveDatagram(x, "A");
  }
  void pumpB() {
    auto d = bindB.sent(deliveredB);
    deliveredB += d.size();
    for (auto& x : d) a.receiveDatagram(x, "B");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Never destroyed: the devices' threads outlive the last input.
  static Pair* pairs[4] = {new Pair(false, false), new Pair(true, false), new Pair(false, true), new Pair(true, true)};
  Pair& p = *pairs[(data[0] & 1) | (data[0] >> 2 & 2)];
  awg::crypto::reseedRandom(1);
  p.reset();
  int stage = (data[0] >> 1) & 3;
  const std::uint8_t hello[] = {'h', 'i'};
  if (stage >= 1) p.a.sendPacket(ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, hello, sizeof hello));
  if (stage >= 2) p.pumpA();
  if (stage >= 3) {
    p.pumpB();
    p.pumpA();
  }

  std::size_t at = 1;
  int operations = 0;
  while (at + 2 <= size && operations++ < 64) {
    std::uint8_t kind = data[at] & 7;
    std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t* arg = data + at + 2;
    at += 2 + n;
    switch (kind) {
      case 0:
        p.b.receiveDatagram({arg, n}, "A");
        break;
      case 1:
        p.a.receiveDatagram({arg, n}, "B");
        break;
      case 2: {
        if (n < 3) break;
        std::size_t fromA = p.bindA.count(), fromB = p.bindB.count();
        if (fromA + fromB == 0) break;
        std::size_t index = arg[0] % (fromA + fromB);
        bool toB = index < fromA;
        Datagram d = toB ? p.bindA.sent(index)[0] : p.bindB.sent(index - fromA)[0];
        std::size_t offset = (std::size_t(arg[1]) << 8 | arg[2]) % (d.size() + 1);
        if (offset + n - 3 > d.size()) d.resize(offset + n - 3);
        std::memcpy(d.data() + offset, arg + 3, n - 3);
        if (toB)
          p.b.receiveDatagram(d, "A");
        else
          p.a.receiveDatagram(d, "B");
        break;
      }
      case 3:
        p.a.sendPacket(ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, arg, n));
        break;
      case 4:
        p.b.sendPacket(ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, arg, n));
        break;
      case 5:
        for (auto& d : p.bindA.sent(0)) p.b.receiveDatagram(d, "A");
        for (auto& d : p.bindB.sent(0)) p.a.receiveDatagram(d, "B");
        break;
      case 6:
        p.pumpA();
        p.pumpB();
        break;
      case 7:
        p.b.receiveDatagram({arg, n}, "C");
        break;
    }
  }
  return 0;
}
