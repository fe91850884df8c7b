// The stack glue between two interfaces joined by two of our devices in
// memory: TCP streams, the resolver, deadlines and cancellation, and the
// interface's address rules.
#include <gtest/gtest.h>

#include <future>
#include <thread>

extern "C" {
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
#include "lwip/tcp.h"
#include "lwip/udp.h"
}

#include "awg/crypto.h"
#include "awg/device.h"
#include "fakes.h"
#include "net/stack.h"
#include "net/stack_core.h"

namespace pellix::testing {
namespace {

using namespace std::chrono_literals;
using awg::crypto::Key;
using net::IpAddress;

std::string hex(const Key& k) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (auto b : k) r += {d[b >> 4], d[b & 15]};
  return r;
}

// Echo server on the raw API: answers each chunk with the same bytes.
struct Echo {
  tcp_pcb* listener = nullptr;
  static err_t recv(void*, tcp_pcb* pcb, pbuf* p, err_t) {
    if (!p) {
      tcp_close(pcb);
      return ERR_OK;
    }
    for (pbuf* q = p; q; q = q->next) tcp_write(pcb, q->payload, q->len, TCP_WRITE_FLAG_COPY);
    tcp_output(pcb);
    tcp_recved(pcb, p->tot_len);
    pbuf_free(p);
    return ERR_OK;
  }
  static err_t accept(void*, tcp_pcb* pcb, err_t) {
    tcp_recv(pcb, recv);
    return ERR_OK;
  }
  explicit Echo(const IpAddress& at, std::uint16_t port) {
    net::CoreLock lock;
    tcp_pcb* pcb = tcp_new_ip_type(at.family == 4 ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
    ip_addr_t a = net::toLwip(at);
    tcp_bind(pcb, &a, port);
    listener = tcp_listen(pcb);
    tcp_accept(listener, accept);
  }
  ~Echo() {
    net::CoreLock lock;
    tcp_close(listener);
  }
};

// A DNS server on the raw API answering every A query with `answer` (after a CNAME when asked to).
struct TinyDns {
  udp_pcb* pcb = nullptr;
  IpAddress answer;
  bool cname = false;
  bool silent = false;
  bool hostile = false;  // answer with malformed replies only
  static void recv(void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
    auto* self = static_cast<TinyDns*>(arg);
    std::vector<std::uint8_t> q(p->tot_len);
    pbuf_copy_partial(p, q.data(), p->tot_len, 0);
    pbuf_free(p);
    if (self->silent || q.size() < 17) return;
    if (self->hostile) {
      sendHostile(pcb, q, addr, port);
      return;
    }
    std::vector<std::uint8_t> r(q.begin(), q.end());
    r[2] = 0x81;
    r[3] = 0x80;
    r[7] = self->cname ? 2 : 1;
    if (self->cname) {
      const std::uint8_t target[] = {5, 'a', 'l', 'i', 'a', 's', 4, 't', 'e', 's', 't', 0};
      r.insert(r.end(), {0xc0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, sizeof target});
      std::size_t targetAt = r.size();
      r.insert(r.end(), std::begin(target), std::end(target));
      r.insert(r.end(), {0xc0, static_cast<std::uint8_t>(targetAt), 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
    } else {
      r.insert(r.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
    }
    r.insert(r.end(), self->answer.bytes.begin(), self->answer.bytes.begin() + 4);
    // An unrelated record for another name must not be taken.
    pbuf* out = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(r.size()), PBUF_RAM);
    pbuf_take(out, r.data(), static_cast<u16_t>(r.size()));
    // Sent out of B's own netif: both interfaces live in one stack here.
    struct netif* own = nullptr;
    struct netif* n = nullptr;
    NETIF_FOREACH(n) {
      if (ip4_addr_cmp(netif_ip4_addr(n), ip_2_ip4(&pcb->local_ip))) own = n;
    }
    if (own) udp_sendto_if(pcb, out, addr, port, own);
    pbuf_free(out);
  }
  static struct netif* ownNetif(udp_pcb* pcb) {
    struct netif* own = nullptr;
    struct netif* n = nullptr;
    NETIF_FOREACH(n) {
      if (ip4_addr_cmp(netif_ip4_addr(n), ip_2_ip4(&pcb->local_ip))) own = n;
    }
    return own;
  }
  static void send(udp_pcb* pcb, const std::vector<std::uint8_t>& r, const ip_addr_t* addr, u16_t port) {
    pbuf* out = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(r.size()), PBUF_RAM);
    pbuf_take(out, r.data(), static_cast<u16_t>(r.size()));
    if (auto* own = ownNetif(pcb)) udp_sendto_if(pcb, out, addr, port, own);
    pbuf_free(out);
  }
  // Replies with the query's id that are broken in the ways a parser trips over.
  static void sendHostile(udp_pcb* pcb, const std::vector<std::uint8_t>& q, const ip_addr_t* addr, u16_t port) {
    std::vector<std::uint8_t> head(q.begin(), q.begin() + 12);
    head[2] = 0x81;
    head[3] = 0x80;
    // A question name that points at itself.
    auto loop = head;
    loop.insert(loop.end(), {0xc0, 12, 0, 1, 0, 1});
    send(pcb, loop, addr, port);
    // A good question, then an answer whose data runs past the end.
    auto past = q;
    past[2] = 0x81;
    past[3] = 0x80;
    past[7] = 1;
    past.insert(past.end(), {0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0xff, 0xff, 10});
    send(pcb, past, addr, port);
    // Claims many answers, holds none; and a label longer than what follows.
    auto many = q;
    many[2] = 0x81;
    many[3] = 0x80;
    many[6] = 0xff;
    many[7] = 0xff;
    send(pcb, many, addr, port);
    auto label = head;
    label.insert(label.end(), {63, 'a', 'b'});
    send(pcb, label, addr, port);
    // Random bytes after the header.
    auto noise = head;
    for (int i = 0; i < 200; ++i) noise.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    send(pcb, noise, addr, port);
  }
  explicit TinyDns(const IpAddress& at) {
    net::CoreLock lock;
    pcb = udp_new_ip_type(IPADDR_TYPE_V4);
    ip_addr_t a = net::toLwip(at);
    udp_bind(pcb, &a, 53);
    udp_recv(pcb, recv, this);
  }
  ~TinyDns() {
    net::CoreLock lock;
    udp_remove(pcb);
  }
};

struct Link {
  std::shared_ptr<Wire> ab = std::make_shared<Wire>(), ba = std::make_shared<Wire>();
  MemBind bindA{"B", ba, ab}, bindB{"A", ab, ba};
  std::unique_ptr<net::Interface> a, b;
  std::unique_ptr<awg::Device> da, db;
  const bool v6;
  const IpAddress addrA, addrB;

  explicit Link(bool ipv6 = false)
      : v6(ipv6),
        addrA(ipv6 ? *IpAddress::parse("fd77::2") : IpAddress::v4(10, 77, 0, 2)),
        addrB(ipv6 ? *IpAddress::parse("fd77::1") : IpAddress::v4(10, 77, 0, 1)) {
    std::error_code ec;
    a = net::Interface::create({addrA}, 1420, ec);
    b = net::Interface::create({addrB}, 1420, ec);
    Key pa, qa, pb, qb;
    awg::crypto::generateKeypair(pa, qa);
    awg::crypto::generateKeypair(pb, qb);
    da = std::make_unique<awg::Device>(*a, bindA);
    db = std::make_unique<awg::Device>(*b, bindB);
    std::string routeA = v6 ? "fd77::/64" : "10.77.0.0/24", routeB = v6 ? "fd77::2/128" : "10.77.0.2/32";
    EXPECT_FALSE(
        da->ipcSet("private_key=" + hex(pa) + "\npublic_key=" + hex(qb) + "\nendpoint=B\nallowed_ip=" + routeA + "\n"));
    EXPECT_FALSE(db->ipcSet("private_key=" + hex(pb) + "\npublic_key=" + hex(qa) + "\nallowed_ip=" + routeB + "\n"));
    EXPECT_FALSE(da->up());
    EXPECT_FALSE(db->up());
  }
  ~Link() {
    da.reset();
    db.reset();
  }
};

std::string readAll(net::TcpStream& s, std::size_t want, std::error_code& ec) {
  std::string got;
  std::uint8_t buf[700];
  while (got.size() < want) {
    auto n = s.read_some(buf, ec);
    if (ec || n == 0) break;
    got.append(reinterpret_cast<char*>(buf), n);
  }
  return got;
}

// The parameter is true for IPv6 and false for IPv4.
class StackFamilies : public ::testing::TestWithParam<bool> {};

TEST_P(StackFamilies, TcpStreamEchoesThroughTwoDevices) {
  Link link(GetParam());
  Echo echo(link.addrB, 7);
  std::error_code ec;
  auto s = link.a->connectTcp(link.addrB, 7, net::Clock::now() + 10s, net::CancelScope::make(), ec);
  ASSERT_TRUE(s) << ec.message();
  std::string text;
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + i % 26);
  std::size_t sent = 0;
  std::string got;
  std::thread reader([&] {
    std::error_code rec;
    got = readAll(*s, text.size(), rec);
  });
  while (sent < text.size()) {
    auto n = s->write_some({reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent}, ec);
    ASSERT_FALSE(ec) << ec.message();
    sent += n;
  }
  reader.join();
  EXPECT_EQ(got, text);
  s->close();
  EXPECT_FALSE(s->isOpen());
}

INSTANTIATE_TEST_SUITE_P(Ip, StackFamilies, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "v6" : "v4"; });

TEST(Stack, ConnectRefusedTimedOutAndCancelled) {
  Link link;
  std::error_code ec;
  EXPECT_FALSE(link.a->connectTcp(link.addrB, 9, net::Clock::now() + 5s, nullptr, ec));
  EXPECT_EQ(ec, std::errc::connection_refused);

  // 10.77.0.5 is routed to B but is not B's address: nothing answers.
  auto started = net::Clock::now();
  EXPECT_FALSE(link.a->connectTcp(IpAddress::v4(10, 77, 0, 5), 80, net::Clock::now() + 400ms, nullptr, ec));
  EXPECT_EQ(ec, std::errc::timed_out);
  EXPECT_LT(net::Clock::now() - started, 2s);
  EXPECT_GE(link.b->foreignDrops(), 1u);

  auto scope = net::CancelScope::make();
  std::thread t([scope] {
    std::this_thread::sleep_for(150ms);
    scope->cancel();
  });
  EXPECT_FALSE(link.a->connectTcp(IpAddress::v4(10, 77, 0, 5), 80, net::Clock::now() + 10s, scope, ec));
  t.join();
  EXPECT_EQ(ec, std::errc::operation_canceled);

  // A scope that ended before the call ends it at once.
  EXPECT_FALSE(link.a->connectTcp(link.addrB, 7, net::Clock::now() + 10s, scope->child(), ec));
  EXPECT_EQ(ec, std::errc::operation_canceled);
}

TEST(Stack, ResolverAnswersFollowsCnameAndHonoursDeadlines) {
  Link link;
  TinyDns dns(link.addrB);
  dns.answer = IpAddress::v4(10, 77, 0, 9);
  std::error_code ec;
  auto got = link.a->resolve("Chat.Example.test", {link.addrB}, net::Clock::now() + 5s, nullptr, ec);
  ASSERT_EQ(got.size(), 1u) << ec.message();
  EXPECT_EQ(got[0], dns.answer);

  dns.cname = true;
  got = link.a->resolve("chat.example.test", {link.addrB}, net::Clock::now() + 5s, nullptr, ec);
  ASSERT_EQ(got.size(), 1u) << ec.message();

  // A literal is its own answer; a bad name fails at once.
  got = link.a->resolve("10.1.2.3", {link.addrB}, net::Clock::now() + 1s, nullptr, ec);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(link.a->resolve("bad..name", {link.addrB}, net::Clock::now() + 1s, nullptr, ec).empty());
  EXPECT_TRUE(ec);

  dns.silent = true;
  auto started = net::Clock::now();
  EXPECT_TRUE(link.a->resolve("chat.example.test", {link.addrB}, net::Clock::now() + 500ms, nullptr, ec).empty());
  EXPECT_EQ(ec, std::errc::timed_out);
  EXPECT_LT(net::Clock::now() - started, 2s);

  dns.silent = false;
  dns.hostile = true;
  EXPECT_TRUE(link.a->resolve("chat.example.test", {link.addrB}, net::Clock::now() + 500ms, nullptr, ec).empty());
  EXPECT_EQ(ec, std::errc::timed_out);
  dns.hostile = false;
  dns.silent = true;

  auto scope = net::CancelScope::make();
  std::thread t([scope] {
    std::this_thread::sleep_for(100ms);
    scope->cancel();
  });
  EXPECT_TRUE(link.a->resolve("chat.example.test", {link.addrB}, net::Clock::now() + 10s, scope, ec).empty());
  t.join();
  EXPECT_EQ(ec, std::errc::operation_canceled);
}

TEST(Stack, InboundPacketsForOtherAddressesAreDropped) {
  Link link;
  // A packet for B's address arriving on A's interface must not reach B.
  Datagram forB = ipv4({10, 77, 0, 2}, {10, 77, 0, 1}, "x");
  auto before = link.a->foreignDrops();
  link.a->deliver(forB);
  link.a->deliver(ipv4({10, 77, 0, 1}, {8, 8, 8, 8}, "x"));
  link.a->deliver(Datagram{0x60});  // truncated
  EXPECT_EQ(link.a->foreignDrops(), before + 3);
}

TEST(Stack, ClearingAddressesEndsConnections) {
  Link link;
  Echo echo(link.addrB, 7);
  std::error_code ec;
  auto s = link.a->connectTcp(link.addrB, 7, net::Clock::now() + 10s, nullptr, ec);
  ASSERT_TRUE(s) << ec.message();
  link.a->clearAddresses();
  EXPECT_TRUE(link.a->addresses().empty());
  std::uint8_t buf[16];
  s->setIoTimeout(2s);
  auto n = s->read_some(buf, ec);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, std::errc::timed_out);
  EXPECT_FALSE(s->isOpen());
}

TEST(Stack, RemovedInterfaceLeavesStreamsSafe) {
  auto link = std::make_unique<Link>();
  Echo echo(link->addrB, 7);
  std::error_code ec;
  auto s = link->a->connectTcp(link->addrB, 7, net::Clock::now() + 10s, nullptr, ec);
  ASSERT_TRUE(s) << ec.message();
  link->da.reset();
  link->a.reset();  // clears the addresses, then removes the netif
  std::uint8_t buf[4];
  EXPECT_EQ(s->read_some(buf, ec), 0u);
  EXPECT_TRUE(ec);
  EXPECT_EQ(s->write_some(buf, ec), 0u);
  EXPECT_TRUE(ec);
  s.reset();
}

// Holds the stack's thread between two messages with the core unlocked, so
// that what gets queued meanwhile runs only after release().
class StackPause {
 public:
  StackPause() {
    EXPECT_EQ(tcpip_callback(&StackPause::hold, this), ERR_OK);
    _held.get_future().wait();
  }
  ~StackPause() { release(); }
  void release() {
    if (!_released) _go.set_value();
    _released = true;
  }

 private:
  static void hold(void* arg) {
    auto* self = static_cast<StackPause*>(arg);
    UNLOCK_TCPIP_CORE();
    self->_held.set_value();
    self->_go.get_future().wait();
    LOCK_TCPIP_CORE();
  }
  std::promise<void> _held, _go;
  bool _released = false;
};

// Waits until the stack's thread has run everything queued before.
void drainStack() {
  std::promise<void> done;
  ASSERT_EQ(tcpip_callback([](void* p) { static_cast<std::promise<void>*>(p)->set_value(); }, &done), ERR_OK);
  done.get_future().wait();
}

// What the stack sends to an interface's own address comes back through a
// callback queued for its thread with the interface's netif; removing the
// interface before that callback runs must not leave it a freed netif.
TEST(Stack, RemovedInterfaceOutlivesItsLoopedPackets) {
  std::error_code ec;
  const IpAddress own = IpAddress::v4(10, 78, 0, 1);
  auto iface = net::Interface::create({own}, 1420, ec);
  ASSERT_TRUE(iface) << ec.message();
  StackPause pause;
  // The connection's first segment is looped; its delivery waits behind the pause.
  EXPECT_FALSE(iface->connectTcp(own, 9, net::Clock::now() + 20ms, nullptr, ec));
  iface.reset();
  pause.release();
  drainStack();
}

}  // namespace
}  // namespace pellix::testing

namespace pellix::testing {
namespace {

using namespace std::chrono_literals;

TEST(CancelScope, EndsItsSubtreeOnceAndInheritsDeadlines) {
  auto root = net::CancelScope::make();
  auto child = root->childFor(10s);
  auto grandchild = child->child(net::Clock::now() + 1h);
  EXPECT_LE(grandchild->deadline(), child->deadline());  // the earlier deadline wins
  int runs = 0;
  net::CancelHook hook(grandchild, [&] { ++runs; });
  auto sibling = root->child();
  EXPECT_FALSE(grandchild->done());
  child->cancel();
  EXPECT_TRUE(grandchild->cancelled());
  EXPECT_FALSE(sibling->done());
  EXPECT_FALSE(root->done());
  child->cancel();
  EXPECT_EQ(runs, 1);
  // A scope derived from an ended one is ended, and its hooks run at once.
  auto late = child->child();
  EXPECT_TRUE(late->cancelled());
  int lateRuns = 0;
  net::CancelHook lateHook(late, [&] { ++lateRuns; });
  EXPECT_EQ(lateRuns, 1);
  // A removed hook does not run.
  int removedRuns = 0;
  {
    net::CancelHook gone(sibling, [&] { ++removedRuns; });
  }
  root->cancel();
  EXPECT_EQ(removedRuns, 0);
  EXPECT_TRUE(sibling->cancelled());
  auto expired = net::CancelScope::make()->child(net::Clock::now() - 1s);
  EXPECT_TRUE(expired->done());
  EXPECT_FALSE(expired->cancelled());
}

}  // namespace
}  // namespace pellix::testing
