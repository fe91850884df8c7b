// Timestamps and SACK added at the interface: what our segments carry once
// a server agrees, what we echo, the MSS we let the stack use, and when the
// head of the unacknowledged data counts as lost.
#include <gtest/gtest.h>

// Designated initializers leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cstring>

#include "net/ack_coalescer.h"
#include "net/tcp_options.h"

namespace pellix::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSyn = 0x02, kAck = 0x10, kRst = 0x04;
const std::uint8_t kUs[4] = {10, 77, 0, 2}, kServer[4] = {10, 77, 0, 1};

// Only the first byte needs the cast: shifted by 24, a byte of 0x80 or more would not fit an int,
// while the other three do.
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// The ones' complement sum of the bytes, folded.
std::uint32_t fold(const std::uint8_t* p, std::size_t n, std::uint32_t acc = 0) {
  // Bytes are paired into big-endian 16-bit words. Passing the sum of a pseudo-header as `acc`
  // continues it over the segment, as if both lay in one buffer.
  for (std::size_t i = 0; i + 1 < n; i += 2) acc += std::uint32_t(p[i]) << 8 | p[i + 1];
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (n & 1) acc += std::uint32_t(p[n - 1]) << 8;
  while (acc >> 16) acc = (acc & 0xffff) + (acc >> 16);
  // Carries above 16 bits have been added back in by now: 0x1fffe becomes 0xfffe + 1 = 0xffff.
  return acc;
}

// Whether the IP header's and the segment's checksums hold.
bool checksumsHold(const Bytes& p) {
  // The sums run over the checksum fields too, so a right checksum brings each total to 0xffff and
  // nothing has to be zeroed or copied first.
  if ((p[0] >> 4) == 4) {
    std::size_t ihl = (p[0] & 15) * 4, total = std::size_t(p[2] << 8 | p[3]);
    if (fold(p.data(), ihl) != 0xffff) return false;
    // IPv4 pseudo-header: both addresses (8 bytes from offset 12), protocol 6, and the length of
    // the segment without its IP header.
    std::uint32_t pseudo = fold(&p[12], 8) + 6 + std::uint32_t(total - ihl);
    return fold(&p[ihl], total - ihl, pseudo) == 0xffff;
  }
  // IPv6 has no header checksum, so only the segment is checked. Its length field already leaves
  // out the 40 header bytes, and the two addresses are 32 bytes from offset 8.
  std::size_t length = std::size_t(p[4] << 8 | p[5]);
  std::uint32_t pseudo = fold(&p[8], 32) + std::uint32_t(length) + 6;
  return fold(&p[40], length, pseudo) == 0xffff;
}

// What a test says about one segment; packet() derives the rest. The default `seq` of 1000 is the
// first byte after the SYN that handshake() sends with 999.
struct Tcp {
  bool fromUs = true;
  int family = 4;
  std::uint32_t seq = 1000, ack = 0;
  std::uint8_t flags = kAck;
  // Must come padded to a multiple of 4 bytes, at most 40: the header length is written in 4-byte
  // words into a 4-bit field, and packet() adds no padding.
  Bytes options;
  Bytes payload;
};

// A whole IP packet with valid checksums.
Bytes packet(const Tcp& t) {
  std::size_t ip = t.family == 4 ? 20 : 40, doff = 20 + t.options.size();
  Bytes p(ip + doff + t.payload.size(), 0);
  const std::uint8_t* src = t.fromUs ? kUs : kServer;
  const std::uint8_t* dst = t.fromUs ? kServer : kUs;
  if (t.family == 4) {
    p[0] = 0x45;
    p[2] = std::uint8_t(p.size() >> 8);
    p[3] = std::uint8_t(p.size());
    p[8] = 64;
    p[9] = 6;
    std::memcpy(&p[12], src, 4);
    std::memcpy(&p[16], dst, 4);
    // The checksum field is still zero from the buffer's construction, as this sum requires; the
    // complement is stored afterwards.
    std::uint16_t sum = std::uint16_t(~fold(p.data(), 20));
    p[10] = std::uint8_t(sum >> 8);
    p[11] = std::uint8_t(sum);
  } else {
    p[0] = 0x60;
    std::size_t length = doff + t.payload.size();
    p[4] = std::uint8_t(length >> 8);
    p[5] = std::uint8_t(length);
    p[6] = 6;
    p[7] = 64;
    // Each IPv6 address is 0xfd, eleven zero bytes and then the four bytes of the IPv4 address, so
    // both families use the same two hosts.
    p[8] = 0xfd;
    std::memcpy(&p[20], src, 4);
    p[24] = 0xfd;
    std::memcpy(&p[36], dst, 4);
  }
  // The flow named in the resend test has to match these two ports and the server's address, or
  // the lookup would miss the connection.
  std::uint16_t ourPort = 40000, theirs = 443;
  p[ip] = std::uint8_t((t.fromUs ? ourPort : theirs) >> 8);
  p[ip + 1] = std::uint8_t(t.fromUs ? ourPort : theirs);
  p[ip + 2] = std::uint8_t((t.fromUs ? theirs : ourPort) >> 8);
  p[ip + 3] = std::uint8_t(t.fromUs ? theirs : ourPort);
  put32(p, ip + 4, t.seq);
  put32(p, ip + 8, t.ack);
  p[ip + 12] = std::uint8_t((doff / 4) << 4);
  p[ip + 13] = t.flags;
  p[ip + 14] = 0xff;
  p[ip + 15] = 0xff;
  std::copy(t.options.begin(), t.options.end(), p.begin() + std::ptrdiff_t(ip + 20));
  std::copy(t.payload.begin(), t.payload.end(), p.begin() + std::ptrdiff_t(ip + doff));
  // Comes last because the checksum covers ports, flags, options and payload; a change after this
  // line would invalidate it.
  EXPECT_TRUE(setTcpChecksum(p));
  return p;
}

// Option `kind` in the segment's header, from its kind byte on; empty when absent.
Bytes option(const Bytes& p, std::uint8_t kind) {
  std::size_t ip = (p[0] >> 4) == 4 ? (p[0] & 15) * 4 : 40;
  std::size_t end = ip + (p[ip + 12] >> 4) * 4;
  for (std::size_t i = ip + 20; i < end;) {
    // Kind 0 ends the list and kind 1 is a single filler byte. Neither has a length byte, so both
    // are handled before p[i + 1] is read as one.
    if (p[i] == 0) break;
    if (p[i] == 1) {
      ++i;
      continue;
    }
    // The length byte counts the kind and itself, so a caller finds the option's value from index
    // 2 on.
    if (p[i] == kind) return Bytes(p.begin() + std::ptrdiff_t(i), p.begin() + std::ptrdiff_t(i + p[i + 1]));
    i += p[i + 1];
  }
  return {};
}

// Two filler bytes bring the 10-byte option to 12, a whole number of words. That puts the value at
// index 4 and the echo at index 8.
Bytes stamp(std::uint32_t value, std::uint32_t echo) {
  Bytes b = {1, 1, 8, 10, 0, 0, 0, 0, 0, 0, 0, 0};
  put32(b, 4, value);
  put32(b, 8, echo);
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Kind 2, length 4, then 0x0564 = 1380.
const Bytes kMss1380 = {2, 4, 0x05, 0x64};

// Runs our SYN and the server's SYN-ACK through `options` (server stamp 5000).
void handshake(TcpOptions& options, int family = 4, bool serverAgrees = true) {
  // The SYN takes sequence number 999 and the SYN-ACK takes 70000, so afterwards our data starts
  // at 1000 and the server's at 70001. The tests build their segments on these two numbers.
  Bytes syn = packet({.family = family, .seq = 999, .flags = kSyn, .options = concat(kMss1380, {1, 3, 3, 1})});
  options.outbound(syn, 100);
  Bytes synAck =
      packet({.fromUs = false,
              .family = family,
              .seq = 70000,
              .ack = 1000,
              .flags = kSyn | kAck,
              .options = serverAgrees ? concat(concat(kMss1380, {1, 1, 4, 2}), stamp(5000, 100)) : kMss1380});
  options.inbound(synAck, 101);
}

TEST(TcpOptions, OfferedOnOurSynWithValidChecksums) {
  for (int family : {4, 6}) {
    TcpOptions options(1380);
    Bytes syn = packet({.family = family, .seq = 999, .flags = kSyn, .options = concat(kMss1380, {1, 3, 3, 1})});
    std::size_t before = syn.size();
    options.outbound(syn, 1234);
    // The timestamp takes 10 of the 16 new bytes and the SACK permission 2. With the 8 bytes
    // already there the options come to 24, within the 40 that a TCP header can hold.
    EXPECT_EQ(syn.size(), before + 16) << family;
    EXPECT_TRUE(checksumsHold(syn)) << family;
    Bytes ts = option(syn, 8);
    ASSERT_EQ(ts.size(), 10u) << family;
    EXPECT_EQ(be32(&ts[2]), 1234u);
    // No stamp of the server has been seen yet, so there is nothing to echo.
    EXPECT_EQ(be32(&ts[6]), 0u);
    EXPECT_EQ(option(syn, 4), (Bytes{4, 2})) << family;
    EXPECT_EQ(option(syn, 2), kMss1380) << "the stack's own options stay";
  }
}

TEST(TcpOptions, AgreedConnectionStampsEchoesAndLowersTheMss) {
  TcpOptions options(1380);
  Bytes syn = packet({.seq = 999, .flags = kSyn, .options = kMss1380});
  options.outbound(syn, 100);
  Bytes synAck = packet({.fromUs = false,
                         .seq = 70000,
                         .ack = 1000,
                         .flags = kSyn | kAck,
                         .options = concat(concat(kMss1380, {1, 1, 4, 2}), stamp(5000, 100))});
  options.inbound(synAck, 101);
  // Our MTU leaves 1340 for a segment; the stamp takes 12 of them.
  Bytes mss = option(synAck, 2);
  ASSERT_EQ(mss.size(), 4u);
  // 1380 less 20 bytes of IP and 20 of TCP header is 1340, and less 12 for the stamp 1328. The
  // server's 1380 is overwritten in the packet itself, so the checksum must be renewed as well.
  EXPECT_EQ(mss[2] << 8 | mss[3], 1328);
  EXPECT_TRUE(checksumsHold(synAck));

  Bytes data = packet({.seq = 1000, .ack = 70001, .payload = Bytes(1328, 'x')});
  options.outbound(data, 200);
  EXPECT_EQ(data.size(), 20u + 20 + 12 + 1328) << "within the MTU";
  EXPECT_TRUE(checksumsHold(data));
  Bytes want = stamp(200, 5000);
  // option() starts at the kind byte, so the two filler bytes in front of the expected stamp are
  // skipped.
  EXPECT_EQ(option(data, 8), Bytes(want.begin() + 2, want.end()));
  // The stamp is inserted between header and data, so the payload has to move back by 12 bytes
  // unchanged.
  EXPECT_EQ(std::string(data.end() - 1328, data.end()), std::string(1328, 'x'));

  // An in-order segment's stamp is echoed; one beyond a gap is not.
  Bytes inOrder =
      packet({.fromUs = false, .seq = 70001, .ack = 2328, .options = stamp(5100, 200), .payload = Bytes(100, 'y')});
  options.inbound(inOrder, 201);
  Bytes beyond =
      packet({.fromUs = false, .seq = 90000, .ack = 2328, .options = stamp(5200, 200), .payload = Bytes(100, 'z')});
  options.inbound(beyond, 202);
  // 70101 is 70001 plus the 100 bytes that arrived in order. The segment at 90000 is not covered
  // by this acknowledgment, so its 5200 must not be the echo.
  Bytes ack = packet({.seq = 2328, .ack = 70101});
  options.outbound(ack, 203);
  ASSERT_EQ(option(ack, 8).size(), 10u);
  EXPECT_EQ(be32(&option(ack, 8)[6]), 5100u);
}

TEST(TcpOptions, DeclinedOrResetConnectionsAreLeftAlone) {
  TcpOptions declined(1380);
  handshake(declined, 4, false);
  Bytes data = packet({.seq = 1000, .ack = 70001, .payload = Bytes(10, 'x')});
  Bytes copy = data;
  declined.outbound(data, 200);
  // Without the server's agreement a stamp would break the protocol, so the segment must stay the
  // same byte for byte and no state may remain.
  EXPECT_EQ(data, copy);
  EXPECT_EQ(declined.connections(), 0u);

  TcpOptions reset(1380);
  handshake(reset);
  ASSERT_EQ(reset.connections(), 1u);
  Bytes rst = packet({.fromUs = false, .seq = 70001, .flags = kRst});
  reset.inbound(rst, 300);
  EXPECT_EQ(reset.connections(), 0u);

  TcpOptions gone(1380);
  handshake(gone);
  // The predicate says which flows to keep; false for each of them empties the table.
  gone.retain([](const TcpOptions::Flow&) { return false; });
  EXPECT_EQ(gone.connections(), 0u);

  // Not ours at all: a segment of a connection the server opened.
  TcpOptions none(1380);
  // No SYN went through `none`, so it has no agreement to act on.
  Bytes other = packet({.seq = 5, .ack = 6, .payload = Bytes(3, 'q')});
  Bytes before = other;
  none.outbound(other, 1);
  EXPECT_EQ(other, before);
}

TEST(TcpOptions, PureAcknowledgmentsListHeldDataLatestFirst) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
  // The callback reads `held` by reference, so the test can fill it after the handshake and the
  // next acknowledgment sees the new ranges.
  TcpOptions options(1380, [&](const TcpOptions::Flow&) { return held; });
  handshake(options);
  // Held beyond the gap at 70001: three ranges, and one the ack already covers.
  held = {{60000, 60010}, {71001, 72001}, {73001, 74001}, {75001, 76001}};
  Bytes latest =
      packet({.fromUs = false, .seq = 73001, .ack = 1000, .options = stamp(5100, 100), .payload = Bytes(1000, 'y')});
  options.inbound(latest, 150);
  Bytes ack = packet({.seq = 1000, .ack = 70001});
  // {60000, 60010} lies below the acknowledged 70001 and is left out. The segment at 73001 arrived
  // last, so its range leads; the other two follow in the order given.
  options.outbound(ack, 151);
  EXPECT_TRUE(checksumsHold(ack));
  Bytes sack = option(ack, 5);
  // Three blocks are also the most that fit beside a stamp: 12 bytes for the stamp and 28 for the
  // padded SACK option fill the 40 bytes of options.
  ASSERT_EQ(sack.size(), 2u + 3 * 8);
  std::vector<std::uint32_t> edges;
  for (std::size_t i = 2; i < sack.size(); i += 4) edges.push_back(be32(&sack[i]));
  EXPECT_EQ(edges, (std::vector<std::uint32_t>{73001, 74001, 71001, 72001, 75001, 76001}));

  // A segment with data has no room for blocks within the MTU.
  Bytes data = packet({.seq = 1000, .ack = 70001, .payload = Bytes(1328, 'x')});
  options.outbound(data, 152);
  EXPECT_TRUE(option(data, 5).empty());
  EXPECT_EQ(option(data, 8).size(), 10u);
}

using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The server's acknowledgment of 2000 with SACK blocks, echoing a stamp of
// ours from 2 ms before.
void ackWith(TcpOptions& options, const Blocks& blocks, std::uint32_t now) {
  // With no blocks the option is only its kind and length. At most three blocks fit here, since
  // the stamp is in the same header.
  Bytes sack = {1, 1, 5, std::uint8_t(2 + 8 * blocks.size())};
  for (auto [left, right] : blocks) {
    Bytes b(8);
    put32(b, 0, left);
    put32(b, 4, right);
    sack = concat(sack, b);
  }
  Bytes p = packet({.fromUs = false, .seq = 70001, .ack = 2000, .options = concat(stamp(5100, now - 2), sack)});
  options.inbound(p, now);
}

TEST(TcpOptions, HeadIsResentOnSackEvidenceOncePerRoundTrip) {
  const TcpOptions::Flow flow{4, {10, 77, 0, 1}, 40000, 443};
  struct Case {
    const char* name;
    Blocks blocks;
    bool due;
  } cases[] = {
      {"nothing above", {}, false},
      {"less than a segment above", {{3000, 3500}}, false},
      {"the head itself arrived", {{2000, 3000}, {4000, 6000}}, false},
      {"a segment above, the head missing", {{3000, 4000}}, true},
  };
  // Each case gets its own object, so a resend granted in one cannot hold back the next.
  for (const Case& c : cases) {
    TcpOptions options(1380);
    handshake(options);
    ackWith(options, c.blocks, 1000);
    // The head starts at 2000. With 1000 passed as the size, 500 bytes held above it are too few
    // and 1000 are enough, unless a block shows that the head itself arrived.
    EXPECT_EQ(options.resendDue(flow, 2000, 1000, 1000), c.due) << c.name;
  }

  // Once sent again, not again at once; again after a round trip (2 ms here) or more.
  TcpOptions options(1380);
  handshake(options);
  ackWith(options, {{3000, 4000}}, 1000);
  ASSERT_TRUE(options.resendDue(flow, 2000, 1000, 1000));
  // Nothing happens between the two calls, so it is the earlier true answer that marks the head as
  // sent again. At 1001 one millisecond has passed, less than the round trip of 2; at 1020 it is
  // 20.
  EXPECT_FALSE(options.resendDue(flow, 2000, 1000, 1001));
  ackWith(options, {{3000, 5000}}, 1020);
  EXPECT_TRUE(options.resendDue(flow, 2000, 1000, 1020));
  // A different head is a new loss.
  ackWith(options, {{4000, 5000}}, 1021);
  EXPECT_TRUE(options.resendDue(flow, 3000, 1000, 1021));
}

// Stretch acknowledgments during a burst: what leaves, in which order.
TEST(AckCoalescer, HoldsTheLatestPureAckOfABurstAndKeepsEveryOtherPacket) {
  auto ack = [](std::uint32_t n, int family = 4) { return packet({.family = family, .seq = 1, .ack = n}); };
  Bytes data = packet({.seq = 1, .ack = 9000, .payload = {1, 2, 3}});
  Bytes fin = packet({.seq = 1, .ack = 9000, .flags = kAck | 0x01});
  struct Step {
    Bytes packet;
    bool inBurst;
  };
  // Duplicates must not be merged, because a TCP sender counts them to detect a loss: of three
  // equal ACKs the second and the third each push out the one before, and flush() sends the last.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Bytes> sentBeforeFlush, sentAtFlush;
  } cases[] = {
      {"each ACK that acknowledges more replaces the held one",
       {{ack(2000), true}, {ack(4000), true}, {ack(6000), true}},
       {},
       {ack(6000)}},
      {"duplicate ACKs all leave, in order",
       {{ack(2000), true}, {ack(2000), true}, {ack(2000), true}},
       {ack(2000), ack(2000)},
       {ack(2000)}},
      {"an older acknowledgment does not replace a newer one",
       {{ack(4000), true}, {ack(2000), true}},
       {ack(4000)},
       {ack(2000)}},
      {"data of the connection sends its held ACK first", {{ack(2000), true}, {data, true}}, {ack(2000), data}, {}},
      {"a FIN is never held", {{ack(2000), true}, {fin, true}}, {ack(2000), fin}, {}},
      {"outside a burst nothing is held", {{ack(2000), false}, {ack(4000), false}}, {ack(2000), ack(4000)}, {}},
      {"connections are held apart",
       {{ack(2000), true}, {ack(3000, 6), true}, {ack(4000), true}},
       {},
       {ack(4000), ack(3000, 6)}},
      {"what is not one TCP segment passes", {{Bytes{0x45, 0, 0}, true}}, {Bytes{0x45, 0, 0}}, {}},
  };
  for (const Case& c : cases) {
    AckCoalescer acks;
    std::vector<Bytes> sent;
    // A span does not own its bytes, so each packet is copied before the callback returns.
    auto send = [&](std::span<const std::uint8_t> p) { sent.emplace_back(p.begin(), p.end()); };
    for (const Step& step : c.steps) acks.outbound(step.packet, step.inBurst, send);
    EXPECT_EQ(sent, c.sentBeforeFlush) << c.name;
    sent.clear();
    acks.flush(send);
    EXPECT_EQ(sent, c.sentAtFlush) << c.name;
    // A second flush would have nothing to send; an ACK left behind here could go out late or
    // twice.
    EXPECT_EQ(acks.held(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace pellix::net
