// Protocol pieces: published vectors for the primitives, our own fixed-key
// vectors for the message layouts, the replay window, the timestamp rule and
// the classification of received datagrams.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <set>

#include "awg/cookie.h"
#include "awg/crypto.h"
#include "awg/noise.h"
#include "awg/obfuscation.h"
#include "awg/replay.h"

namespace pellix::awg {
namespace {

// Pinned from our own implementation after it completed handshakes with an
// independent peer (device_peer_test); they guard the layout against change.
#define INITIATION_DIGEST "62b5b93dd13e43a3d10b2091bb29fed38e2e4e9ad48e3abd6be687cb763c30a4"
// A digest of the complete message, so a change in one byte of the response alters it.
#define RESPONSE_DIGEST "6d42d97524110cec745b9e3ff53c1b7681d6e3fbb4c5215b2a3d5f398604d8f2"
// This is the key itself and not a digest. It depends on both messages and the preshared key, so
// it also catches changes in the key derivation that leave the message bytes alone.
#define INITIATOR_SEND_KEY "0e246b5e4579b509d5965c97f155f159a2862bf4795bff2743675d7b210f021a"

std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}
Key key(std::string_view h) {
  Key k{};
  auto v = unhex(h);
  std::copy(v.begin(), v.end(), k.begin());
  return k;
}
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += {d[p[i] >> 4], d[p[i] & 15]};
  return r;
}

TEST(Primitives, Blake2sRfc7693) {
  std::uint8_t out[32];
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  crypto::hash(out, {crypto::Bytes(abc, 3)});
  EXPECT_EQ(hex(out, 32), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  // Parts are concatenated.
  std::uint8_t split[32];
  crypto::hash(split, {crypto::Bytes(abc, 1), crypto::Bytes(abc + 1, 2)});
  EXPECT_EQ(hex(split, 32), hex(out, 32));
}

TEST(Primitives, X25519Rfc7748) {
  Key alice = key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Key bob = key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Key pa, pb, s1, s2;
  ASSERT_TRUE(crypto::publicKey(alice, pa));
  ASSERT_TRUE(crypto::publicKey(bob, pb));
  EXPECT_EQ(hex(pa.data(), 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(pb.data(), 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  ASSERT_TRUE(crypto::x25519(alice, pb, s1));
  ASSERT_TRUE(crypto::x25519(bob, pa, s2));
  EXPECT_EQ(hex(s1.data(), 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(s1, s2);
  // A low-order point gives an all-zero secret, which is refused.
  Key zero{}, out;
  EXPECT_FALSE(crypto::x25519(alice, zero, out));
}

const char* sunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";

TEST(Primitives, ChaChaPolyRfc8439) {
  Key k = key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = unhex("070000004041424344454647");
  auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string text = sunscreen;
  std::vector<std::uint8_t> out(text.size() + 16);
  ASSERT_TRUE(crypto::sealWithNonce(out.data(), k, nonce.data(),
                                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ad));
  EXPECT_EQ(hex(out.data(), out.size()),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
            "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
            "3ff4def08e4b7a9de576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
  std::vector<std::uint8_t> back(text.size());
  ASSERT_TRUE(crypto::openWithNonce(back.data(), k, nonce.data(), out, ad));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

TEST(Primitives, XChaChaPolyDraftVector) {
  // draft-irtf-cfrg-xchacha, A.3.1
  Key k = key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string text = sunscreen;
  std::vector<std::uint8_t> out(text.size() + 16);
  ASSERT_TRUE(crypto::xseal(out.data(), k, nonce.data(),
                            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ad));
  EXPECT_EQ(hex(out.data(), out.size()),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
            "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
            "21f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
  std::vector<std::uint8_t> back(text.size());
  ASSERT_TRUE(crypto::xopen(back.data(), k, nonce.data(), out, ad));
  out[0] ^= 1;
  EXPECT_FALSE(crypto::xopen(back.data(), k, nonce.data(), out, ad));
}

// Our transport nonce layout (4 zero bytes, little-endian counter) checked against libsodium.
TEST(Primitives, ChaChaPolyMatchesAnIndependentImplementation) {
  Key k = key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::uint64_t counter = 0x0706050403020100ull;
  std::vector<std::uint8_t> ours(text.size() + 16), theirs(text.size() + 16);
  ASSERT_TRUE(
      crypto::seal(ours.data(), k, counter, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, ad));
  std::uint8_t nonce[12] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
  unsigned long long len = 0;
  ASSERT_EQ(sodium_init() >= 0, true);
  crypto_aead_chacha20poly1305_ietf_encrypt(theirs.data(), &len, reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size(), ad.data(), ad.size(), nullptr, nonce, k.data());
  EXPECT_EQ(ours, theirs);
  std::vector<std::uint8_t> back(text.size());
  ASSERT_TRUE(crypto::open(back.data(), k, counter, ours, ad));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  ours[5] ^= 1;
  EXPECT_FALSE(crypto::open(back.data(), k, counter, ours, ad));
  EXPECT_FALSE(crypto::open(back.data(), k, counter + 1, theirs, ad));
}

// Fixed keys, ephemerals, indices and timestamp: the bytes of each message are pinned.
struct Fixed {
  Identity initiator, responder;
  PeerKeys iKeys, rKeys;
  Fixed() {
    initiator.assign(key("e84b5a6d2717c1003a13b431570353dbaca9146cf150c5f8575680feba52027a"));
    responder.assign(key("c0d3b2ef1b2d4a2f8a3b9e4c1d2e3f405060708090a0b0c0d0e0f00112233445"));
    Key psk = key("0101010101010101010101010101010101010101010101010101010101010101");
    iKeys.assign(initiator, responder.publicKey, psk);
    rKeys.assign(responder, initiator.publicKey, psk);
  }
};

TEST(Messages, FixedKeyHandshakeLayoutAndKeys) {
  Fixed f;
  Handshake ih, rh;
  std::uint8_t init[initiationSize], resp[responseSize];
  Tai64n ts = tai64n(1700000000, 123456789);
  ASSERT_TRUE(createInitiation(ih, f.initiator, f.iKeys, 1, 0x11223344,
                               key("a8a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"), ts, init));
  CookieGenerator gen;
  gen.init(f.iKeys);
  gen.addMacs({init, initiationSize});
  // type, sender, ephemeral public in the clear; no cookie yet, so mac2 is zero.
  EXPECT_EQ(hex(init, 8), "0100000044332211");
  Key ephPublic;
  crypto::publicKey(key("a8a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"), ephPublic);
  EXPECT_EQ(std::memcmp(init + 8, ephPublic.data(), 32), 0);
  EXPECT_TRUE(crypto::isZero(init + 132, 16));
  CookieChecker checker;
  checker.init(f.responder);
  EXPECT_TRUE(checker.checkMac1({init, initiationSize}));

  auto consumed = consumeInitiation(init, f.responder,
                                    [&](const Key& k) { return k == f.initiator.publicKey ? &f.rKeys : nullptr; });
  ASSERT_TRUE(consumed);
  EXPECT_EQ(consumed->remoteStatic, f.initiator.publicKey);
  EXPECT_EQ(consumed->timestamp, ts);
  rh = consumed->hs;
  ASSERT_TRUE(createResponse(rh, f.rKeys, 2, 0x55667788,
                             key("b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"), resp));
  EXPECT_EQ(hex(resp, 12), "020000008877665544332211");
  ASSERT_TRUE(consumeResponse(ih, f.initiator, f.iKeys, resp));

  Key iSend, iRecv, rSend, rRecv;
  ASSERT_TRUE(deriveKeys(ih, iSend, iRecv));
  ASSERT_TRUE(deriveKeys(rh, rSend, rRecv));
  EXPECT_EQ(iSend, rRecv);
  EXPECT_EQ(iRecv, rSend);
  EXPECT_EQ(ih.state, Handshake::State::zeroed);

  // The pinned bytes: any change to the construction, labels or layout shows here.
  std::uint8_t digest[32];
  crypto::hash(digest, {crypto::Bytes(init, initiationSize)});
  EXPECT_EQ(hex(digest, 32), INITIATION_DIGEST);
  crypto::hash(digest, {crypto::Bytes(resp, responseSize)});
  EXPECT_EQ(hex(digest, 32), RESPONSE_DIGEST);
  EXPECT_EQ(hex(iSend.data(), 32), INITIATOR_SEND_KEY);
}

TEST(Messages, ForgedOrMisdirectedMessagesAreRefused) {
  Fixed f;
  Handshake ih;
  std::uint8_t init[initiationSize];
  Key eph;
  crypto::randomBytes(eph);
  ASSERT_TRUE(createInitiation(ih, f.initiator, f.iKeys, 1, 7, eph, tai64n(1, 0), init));
  auto lookup = [&](const Key& k) { return k == f.initiator.publicKey ? &f.rKeys : nullptr; };
  for (std::size_t at : {8u, 40u, 87u, 88u, 115u}) {
    std::uint8_t bad[initiationSize];
    std::memcpy(bad, init, initiationSize);
    bad[at] ^= 0x80;
    EXPECT_FALSE(consumeInitiation(bad, f.responder, lookup)) << "flipped byte " << at;
  }
  // Unknown initiator.
  EXPECT_FALSE(consumeInitiation(init, f.responder, [](const Key&) -> const PeerKeys* { return nullptr; }));
  // A response must name our index.
  auto c = consumeInitiation(init, f.responder, lookup);
  ASSERT_TRUE(c);
  std::uint8_t resp[responseSize];
  ASSERT_TRUE(createResponse(c->hs, f.rKeys, 2, 9, eph, resp));
  writeLe32(resp + 8, 8);
  EXPECT_FALSE(consumeResponse(ih, f.initiator, f.iKeys, resp));
  EXPECT_EQ(ih.state, Handshake::State::initiationCreated);
}

TEST(Messages, CookieReplyRoundTrip) {
  Fixed f;
  CookieChecker checker;
  checker.init(f.responder);
  CookieGenerator gen;
  gen.init(f.iKeys);
  std::uint8_t msg[initiationSize] = {1};
  gen.addMacs({msg, initiationSize});
  EXPECT_TRUE(checker.checkMac1({msg, initiationSize}));
  EXPECT_FALSE(checker.checkMac2({msg, initiationSize}, "10.0.0.1:5"));
  std::uint8_t reply[cookieReplySize];
  checker.createReply({msg, initiationSize}, 42, "10.0.0.1:5", 3, reply);
  EXPECT_EQ(readLe32(reply), 3u);
  EXPECT_EQ(readLe32(reply + 4), 42u);
  std::uint8_t tampered[cookieReplySize];
  std::memcpy(tampered, reply, cookieReplySize);
  tampered[40] ^= 1;
  EXPECT_FALSE(gen.consumeReply(tampered));
  ASSERT_TRUE(gen.consumeReply(reply));
  gen.addMacs({msg, initiationSize});
  EXPECT_TRUE(checker.checkMac2({msg, initiationSize}, "10.0.0.1:5"));
  EXPECT_FALSE(checker.checkMac2({msg, initiationSize}, "10.0.0.1:6"));  // another source
}

TEST(ReplayWindow, Cases) {
  struct Step {
    std::uint64_t counter;
    bool accepted;
  };
  const std::uint64_t w = ReplayFilter::windowSize;
  std::vector<Step> steps = {
      {0, true},
      {0, false},
      {1, true},
      {1, false},
      {9, true},
      {8, true},
      {7, true},
      {7, false},
      {w + 9, true},
      {8, false},
      {10, true},
      {w + 8, true},
      {9, false},
      {5000, true},
      {5000 - w, true},
      {5000 - w - 1, false},
      {5000, false},
      {4999, true},
      {~0ull - (1ull << 13), false},  // at the limit
  };
  ReplayFilter f;
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(f.validate(steps[i].counter, ~0ull - (1ull << 13)), steps[i].accepted) << "step " << i;
}

TEST(ReplayWindow, FarJumpForgetsTheOldWindow) {
  ReplayFilter f;
  for (std::uint64_t c = 0; c < 3000; ++c) ASSERT_TRUE(f.validate(c, ~0ull));
  ASSERT_TRUE(f.validate(1'000'000, ~0ull));
  EXPECT_FALSE(f.validate(2999, ~0ull));
  EXPECT_TRUE(f.validate(1'000'000 - 1, ~0ull));
  EXPECT_FALSE(f.validate(1'000'000 - 1, ~0ull));
}

TEST(Timestamps, Tai64nLayoutAndStrictGrowthPerKey) {
  EXPECT_EQ(hex(tai64n(0, 0).data(), 12), "400000000000000a00000000");
  EXPECT_EQ(hex(tai64n(1, 0x01020304).data(), 12), "400000000000000b01020304");
  EXPECT_TRUE(after(tai64n(2, 0), tai64n(1, 999'999'999)));
  EXPECT_FALSE(after(tai64n(1, 5), tai64n(1, 5)));

  Key a, b, pa, pb;
  crypto::generateKeypair(a, pa);
  crypto::generateKeypair(b, pb);
  // Many in a row within one clock tick (as when a tunnel is reopened at once): each later than the last.
  Tai64n last = nextTimestamp(pa);
  for (int i = 0; i < 1000; ++i) {
    Tai64n next = nextTimestamp(pa);
    ASSERT_TRUE(after(next, last)) << i;
    last = next;
  }
  // Another key has its own sequence, still near the wall clock.
  Tai64n other = nextTimestamp(pb);
  std::uint64_t secs = 0;
  for (int i = 0; i < 8; ++i) secs = secs << 8 | other[i];
  EXPECT_NEAR(static_cast<double>(secs - ((1ull << 62) + 10)), static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(Classification, ByExactSizeAndHeaderRange) {
  Obfuscation o;
  ASSERT_TRUE(o.set("s1", "15"));
  ASSERT_TRUE(o.set("s2", "25"));
  ASSERT_TRUE(o.set("s3", "7"));
  ASSERT_TRUE(o.set("s4", "9"));
  ASSERT_TRUE(o.set("h1", "100-200"));
  ASSERT_TRUE(o.set("h2", "300-400"));
  ASSERT_TRUE(o.set("h3", "500"));
  ASSERT_TRUE(o.set("h4", "600-700"));
  ASSERT_TRUE(o.valid());
  struct Case {
    const char* name;
    std::size_t size, at;
    std::uint32_t header;
    MessageKind kind;
  };
  std::vector<Case> cases = {
      {"initiation", 15 + 148, 15, 150, MessageKind::initiation},
      {"initiation low end", 15 + 148, 15, 100, MessageKind::initiation},
      {"initiation header out of range", 15 + 148, 15, 201, MessageKind::unknown},
      {"initiation one byte long", 15 + 149, 15, 150, MessageKind::unknown},
      {"response", 25 + 92, 25, 400, MessageKind::response},
      {"response with initiation header", 25 + 92, 25, 150, MessageKind::unknown},
      {"cookie", 7 + 64, 7, 500, MessageKind::cookieReply},
      {"transport minimum", 9 + 32, 9, 600, MessageKind::transport},
      {"transport large", 9 + 1400, 9, 700, MessageKind::transport},
      {"transport too short", 9 + 31, 9, 650, MessageKind::unknown},
      {"transport unpadded header", 9 + 100, 0, 650, MessageKind::unknown},
      {"plain initiation without padding", 148, 0, 1, MessageKind::unknown},
      {"empty", 0, 0, 0, MessageKind::unknown},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> d(c.size, 0);
    if (c.at + 4 <= d.size()) writeLe32(d.data() + c.at, c.header);
    std::size_t offset = 99;
    EXPECT_EQ(o.classify(d, offset), c.kind) << c.name;
    if (c.kind != MessageKind::unknown) {
      EXPECT_EQ(offset, c.at) << c.name;
    }
  }
  // Neutral values are the plain protocol.
  Obfuscation plain;
  std::vector<std::uint8_t> d(148, 0);
  d[0] = 1;
  std::size_t off;
  EXPECT_EQ(plain.classify(d, off), MessageKind::initiation);
  d.assign(64, 0);
  d[0] = 3;
  EXPECT_EQ(plain.classify(d, off), MessageKind::cookieReply);
  d[0] = 4;
  EXPECT_EQ(plain.classify(d, off), MessageKind::transport);
}

TEST(Obfuscation, HeaderValuesStayInRangeAndOverlapIsInvalid) {
  Obfuscation o;
  ASSERT_TRUE(o.set("h4", "1000-1003"));
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(o.headerFor(MessageKind::transport));
  EXPECT_EQ(seen, (std::set<std::uint32_t>{1000, 1001, 1002, 1003}));
  EXPECT_TRUE(o.valid());
  ASSERT_TRUE(o.set("h1", "999-1000"));
  EXPECT_FALSE(o.valid());
  EXPECT_FALSE(o.set("h2", "7-6"));
  EXPECT_FALSE(o.set("s1", "1481"));
}

TEST(Obfuscation, SpecialPacketsFromTheirTemplates) {
  auto spec = parseSpec("<b 0xc0ffee><t> <r 3><rc 5><rd 4>");
  ASSERT_TRUE(spec);
  auto p = makeSpecPacket(*spec);
  ASSERT_EQ(p.size(), 3u + 4u + 3u + 5u + 4u);
  EXPECT_EQ(hex(p.data(), 3), "c0ffee");
  auto t = static_cast<std::uint32_t>(p[3]) << 24 | p[4] << 16 | p[5] << 8 | p[6];
  EXPECT_NEAR(static_cast<double>(t), static_cast<double>(std::time(nullptr)), 5.0);
  for (int i = 10; i < 15; ++i) EXPECT_TRUE(std::isalpha(p[i])) << i;
  for (int i = 15; i < 19; ++i) EXPECT_TRUE(std::isdigit(p[i])) << i;
  EXPECT_FALSE(parseSpec("<c>"));
  EXPECT_FALSE(parseSpec("<b 0xabc>"));
  EXPECT_FALSE(parseSpec("<r 0>"));
}

}  // namespace
}  // namespace pellix::awg
