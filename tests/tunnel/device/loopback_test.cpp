// Two of our devices talking to each other in memory, with every
// obfuscation setting away from its neutral value.
#include <gtest/gtest.h>

#include <thread>

#include "awg/crypto.h"
#include "awg/device.h"
#include "awg/noise.h"
#include "fakes.h"

namespace pellix::testing {
namespace {

using namespace std::chrono_literals;
using awg::crypto::Key;

std::string hex(const Key& k) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (auto b : k) r += {d[b >> 4], d[b & 15]};
  return r;
}

std::uint32_t le32(const Datagram& d, std::size_t at) { return awg::readLe32(d.data() + at); }

// The assertions below repeat these numbers, so change both together. s1 to s4 are the bytes of
// padding before an initiation, response, cookie reply and transport message, and h1 to h4 are the
// ranges for the header that follows. An initiation thus has its header at offset 15, with a value
// from 100 to 200.
const char* obfuscation =
    "jc=3\njmin=10\njmax=50\ns1=15\ns2=25\ns3=7\ns4=9\n"
    "h1=100-200\nh2=300-400\nh3=500\nh4=600-700\n"
    "i1=<b 0xdeadbeef><r 16>\ni2=<t><rc 8><rd 4>\n";

struct Pair {
  std::shared_ptr<Wire> ab = std::make_shared<Wire>(), ba = std::make_shared<Wire>();
  MemBind bindA{"B", ba, ab}, bindB{"A", ab, ba};
  FakeTun tunA, tunB;
  awg::Timing timing;
  std::unique_ptr<awg::Device> a, b;
  Key privA, pubA, privB, pubB;

  explicit Pair(awg::Timing t = {}, const std::string& obf = obfuscation) : timing(t) {
    awg::crypto::generateKeypair(privA, pubA);
    awg::crypto::generateKeypair(privB, pubB);
    a = std::make_unique<awg::Device>(tunA, bindA, timing);
    b = std::make_unique<awg::Device>(tunB, bindB, timing);
    EXPECT_FALSE(a->ipcSet("private_key=" + hex(privA) + "\n" + obf + "public_key=" + hex(pubB) +
                           "\nendpoint=B\nallowed_ip=10.0.0.1/32\n"));
    EXPECT_FALSE(
        b->ipcSet("private_key=" + hex(privB) + "\n" + obf + "public_key=" + hex(pubA) + "\nallowed_ip=10.0.0.2/32\n"));
    EXPECT_FALSE(a->up());
    EXPECT_FALSE(b->up());
  }

  Datagram aToB(std::string_view payload) { return ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, payload); }
  Datagram bToA(std::string_view payload) { return ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, payload); }
};

std::string field(const std::string& state, const std::string& key) {
  auto at = state.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return state.substr(at, state.find('\n', at) - at);
}

TEST(DeviceLoopback, HandshakeDataBothWaysWithObfuscation) {
  Pair p;
  p.tunA.inject(p.aToB("hello from a"));
  ASSERT_TRUE(p.tunB.waitFor(1));
  EXPECT_EQ(p.tunB.delivered()[0], p.aToB("hello from a"));

  p.tunB.inject(p.bToA("hello from b"));
  ASSERT_TRUE(p.tunA.waitFor(1));
  EXPECT_EQ(p.tunA.delivered()[0], p.bToA("hello from b"));

  EXPECT_NE(field(p.a->ipcGet(), "last_handshake_time_sec"), "0");
  EXPECT_NE(field(p.b->ipcGet(), "last_handshake_time_sec"), "0");

  // On the wire: I1, I2, three junk packets, then the padded initiation.
  auto fromA = p.bindA.sent();
  ASSERT_GE(fromA.size(), 7u);
  EXPECT_EQ(fromA[0].size(), 4u + 16u);
  EXPECT_EQ(le32(fromA[0], 0), 0xefbeaddeu);
  EXPECT_EQ(fromA[1].size(), 4u + 8u + 4u);
  for (int i = 2; i < 5; ++i) {
    EXPECT_GE(fromA[i].size(), 10u);
    EXPECT_LE(fromA[i].size(), 50u);
  }
  ASSERT_EQ(fromA[5].size(), 15u + awg::initiationSize);
  EXPECT_GE(le32(fromA[5], 15), 100u);
  EXPECT_LE(le32(fromA[5], 15), 200u);
  for (std::size_t i = 6; i < fromA.size(); ++i) {
    ASSERT_GE(fromA[i].size(), 9u + awg::minTransportSize);
    EXPECT_GE(le32(fromA[i], 9), 600u);
    EXPECT_LE(le32(fromA[i], 9), 700u);
  }
  auto fromB = p.bindB.sent();
  ASSERT_GE(fromB.size(), 1u);
  ASSERT_EQ(fromB[0].size(), 25u + awg::responseSize);
  EXPECT_GE(le32(fromB[0], 25), 300u);
  EXPECT_LE(le32(fromB[0], 25), 400u);

  // The special and junk packets were classified as such and dropped.
  EXPECT_EQ(p.b->drops().unknownType, 5u);
  EXPECT_EQ(p.b->drops().badMac + p.b->drops().decrypt + p.b->drops().replay, 0u);
}

TEST(DeviceLoopback, RekeysAfterTheKeyAgesAndKeepsCarryingData) {
  awg::Timing t;
  t.rekeyAfterTime = 1200ms;
  t.rejectAfterTime = 4000ms;
  t.rekeyTimeout = 300ms;
  t.keepaliveTimeout = 500ms;
  t.rekeyAttemptTime = 3000ms;
  Pair p(t);
  p.tunA.inject(p.aToB("one"));
  ASSERT_TRUE(p.tunB.waitFor(1));
  auto initiations = [&] {
    int n = 0;
    for (const auto& d : p.bindA.sent())
      if (d.size() == 15 + awg::initiationSize) ++n;
    return n;
  };
  EXPECT_EQ(initiations(), 1);
  auto firstHandshake = field(p.a->ipcGet(), "last_handshake_time_nsec");

  std::this_thread::sleep_for(1400ms);
  p.tunA.inject(p.aToB("two"));  // still sent on the old key, and starts a new handshake
  ASSERT_TRUE(p.tunB.waitFor(2));
  for (int i = 0; i < 50 && initiations() < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(initiations(), 2);
  for (int i = 0; i < 50 && field(p.a->ipcGet(), "last_handshake_time_nsec") == firstHandshake; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(field(p.a->ipcGet(), "last_handshake_time_nsec"), firstHandshake);

  p.tunA.inject(p.aToB("three"));
  p.tunB.inject(p.bToA("four"));
  ASSERT_TRUE(p.tunB.waitFor(3));
  ASSERT_TRUE(p.tunA.waitFor(1));
  EXPECT_EQ(p.tunB.delivered()[2], p.aToB("three"));
  EXPECT_EQ(p.tunA.delivered()[0], p.bToA("four"));
}

TEST(DeviceLoopback, LostResponseIsRetransmitted) {
  awg::Timing t;
  t.rekeyTimeout = 300ms;
  Pair p(t);
  int dropped = 0;
  p.bindB.setDrop([&](const Datagram& d) { return d.size() == 25 + awg::responseSize && dropped++ == 0; });
  p.tunA.inject(p.aToB("after a retry"));
  ASSERT_TRUE(p.tunB.waitFor(1, 3000ms));
  EXPECT_EQ(p.tunB.delivered()[0], p.aToB("after a retry"));
  EXPECT_EQ(dropped, 2);
}

// Datagrams of every shape arriving before, during and after a handshake are
// dropped without harm, and replays are refused.
TEST(DeviceLoopback, ClassifiesAndDropsHostileDatagramsInAnyState) {
  Pair p;
  auto garbage = [&] {
    std::vector<Datagram> out;
    for (std::size_t size : {0, 1, 3, 15, 31, 40, 64, 71, 92, 117, 148, 163, 200, 1500}) {
      Datagram d(size, 0xa5);
      out.push_back(d);
    }
    // Right sizes and header values, wrong contents.
    Datagram init(15 + awg::initiationSize, 0x11);
    awg::writeLe32(init.data() + 15, 150);
    Datagram resp(25 + awg::responseSize, 0x22);
    awg::writeLe32(resp.data() + 25, 350);
    Datagram cookie(7 + awg::cookieReplySize, 0x33);
    awg::writeLe32(cookie.data() + 7, 500);
    Datagram transport(9 + 64, 0x44);
    awg::writeLe32(transport.data() + 9, 650);
    out.insert(out.end(), {init, resp, cookie, transport});
    return out;
  };
  auto flood = [&] {
    for (auto& d : garbage()) {
      p.ab->push(d);
      p.ba->push(d);
    }
  };

  flood();  // before
  p.tunA.inject(p.aToB("x"));
  flood();  // during
  ASSERT_TRUE(p.tunB.waitFor(1));
  flood();  // after
  p.tunB.inject(p.bToA("y"));
  ASSERT_TRUE(p.tunA.waitFor(1));

  // The receive thread may still be reading the last flood.
  for (int i = 0; i < 200 && p.b->drops().noKeypair < 3; ++i) std::this_thread::sleep_for(10ms);
  auto drops = p.b->drops();
  EXPECT_GE(drops.unknownType, 3u * 14u);
  EXPECT_GE(drops.badMac, 3u * 3u);  // initiation, response, cookie of wrong contents
  EXPECT_GE(drops.noKeypair, 3u);

  // Replays: the last transport datagram and the initiation, sent again.
  auto fromA = p.bindA.sent();
  Datagram lastTransport, initiation;
  for (const auto& d : fromA) {
    if (d.size() == 15 + awg::initiationSize)
      initiation = d;
    else if (d.size() > 9 + awg::minTransportSize)
      lastTransport = d;
  }
  ASSERT_FALSE(lastTransport.empty());
  auto before = p.b->drops().replay;
  p.ab->push(lastTransport);
  p.ab->push(initiation);
  for (int i = 0; i < 100 && p.b->drops().replay < before + 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(p.b->drops().replay, before + 2);
  EXPECT_EQ(p.tunB.delivered().size(), 1u);

  // Still working afterwards.
  p.tunA.inject(p.aToB("z"));
  ASSERT_TRUE(p.tunB.waitFor(2));
}

TEST(DeviceLoopback, InnerSourceOutsideAllowedIpsIsDropped) {
  Pair p;
  p.tunA.inject(p.aToB("ok"));
  ASSERT_TRUE(p.tunB.waitFor(1));
  // B only accepts 10.0.0.2 from A; a packet A routes from another source is refused.
  p.tunA.inject(ipv4({10, 9, 9, 9}, {10, 0, 0, 1}, "spoofed"));
  for (int i = 0; i < 100 && p.b->drops().notAllowed == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(p.b->drops().notAllowed, 1u);
  EXPECT_EQ(p.tunB.delivered().size(), 1u);
}

TEST(DeviceLoopback, MismatchedHeaderRangesNeverHandshake) {
  awg::Timing t;
  Pair p(t, "h1=100\nh2=200\nh3=300\nh4=400\n");
  // B expects other header values: reconfigure it.
  ASSERT_FALSE(p.b->ipcSet("h1=101\nh2=201\nh3=301\nh4=401\n"));
  p.tunA.inject(p.aToB("lost"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(p.tunB.delivered().empty());
  EXPECT_GE(p.b->drops().unknownType, 1u);
}

// A tunnel closed and opened again at once with the same key: its new
// initiation must carry a later timestamp, or the responder drops it.
TEST(DeviceLoopback, ReopenedDeviceWithTheSameKeyHandshakesAtOnce) {
  Pair p;
  for (int round = 0; round < 3; ++round) {
    p.tunA.inject(p.aToB("round"));
    ASSERT_TRUE(p.tunB.waitFor(static_cast<std::size_t>(round + 1))) << round;
    p.a->close();
    p.a = std::make_unique<awg::Device>(p.tunA, p.bindA, p.timing);
    ASSERT_FALSE(p.a->ipcSet("private_key=" + hex(p.privA) + "\n" + obfuscation + "public_key=" + hex(p.pubB) +
                             "\nendpoint=B\nallowed_ip=10.0.0.1/32\n"));
    ASSERT_FALSE(p.a->up());
    std::this_thread::sleep_for(60ms);  // past the responder's initiation rate limit
  }
  EXPECT_EQ(p.b->drops().replay, 0u);
}

TEST(DeviceConfig, RefusesBadTextAndKeepsSecretsOutOfGet) {
  FakeTun tun;
  auto in = std::make_shared<Wire>(), out = std::make_shared<Wire>();
  MemBind bind("peer", in, out);
  awg::Device d(tun, bind);
  Key priv, pub, peerPriv, peerPub;
  awg::crypto::generateKeypair(priv, pub);
  awg::crypto::generateKeypair(peerPriv, peerPub);
  EXPECT_TRUE(d.ipcSet("private_key=zz\n"));
  EXPECT_TRUE(d.ipcSet("bogus=1\n"));
  EXPECT_TRUE(d.ipcSet("h1=5\nh2=5\n"));  // overlapping header values
  EXPECT_EQ(d.ipcSet("public_key=" + hex(peerPub) + "\nendpoint=elsewhere\n"), awg::ConfigError::endpoint);
  std::string psk(64, '7');
  ASSERT_FALSE(d.ipcSet("private_key=" + hex(priv) + "\npublic_key=" + hex(peerPub) + "\npreshared_key=" + psk +
                        "\nendpoint=peer\nallowed_ip=10.1.2.3/8\npersistent_keepalive_interval=25\n"));
  auto state = d.ipcGet();
  EXPECT_EQ(state.find(hex(priv)), std::string::npos);
  EXPECT_EQ(state.find(psk), std::string::npos);
  EXPECT_NE(state.find("allowed_ip=10.0.0.0/8\n"), std::string::npos);
  EXPECT_NE(state.find("\nlast_handshake_time_sec=0\n"), std::string::npos);
  EXPECT_NE(state.find("persistent_keepalive_interval=25\n"), std::string::npos);
}

}  // namespace
}  // namespace pellix::testing
