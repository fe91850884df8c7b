// The virtual interface: a netif per tunnel whose output goes to the device
// and whose input comes from it, filtered to the interface's own addresses.
#include <cstring>
#include <mutex>

extern "C" {
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"
// The private header: pcb queues and tcp_rexmit, built with the same
// options file as the installed library.
#include "lwip/priv/tcp_priv.h"
#include "lwip/timeouts.h"
}

#include "net/ip_header.h"
#include "net/stack.h"
#include "net/stack_core.h"

namespace pellix::net {

void startStack() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    struct Ctx {
      std::mutex* m;
      std::condition_variable* cv;
      bool* ready;
    } ctx{&m, &cv, &ready};
    tcpip_init(
        [](void* arg) {
          auto* c = static_cast<Ctx*>(arg);
          std::lock_guard lock(*c->m);
          *c->ready = true;
          c->cv->notify_all();
        },
        &ctx);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  });
}

namespace {

// The stack's TCP timers tick every 250 ms (its retransmission timer every
// 500 ms), so a lost segment costs a second or more. We tick them again in
// between while a connection has data in flight or an acknowledgment due:
// timeouts, delayed acknowledgments and the round-trip estimate then work
// at about a tenth of a second. An idle connection (a long poll waiting)
// wakes nobody.
constexpr u32_t kExtraTickMs = 50;
constexpr int kTicksPerPrune = 20;
bool extraTicking = false;               // core lock
int ticksToPrune = kTicksPerPrune;       // core lock
std::vector<InterfaceCore*> interfaces;  // core lock

std::uint32_t nowMs() {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
  return std::uint32_t(now.count());
}

TcpOptions::Flow flowOf(const tcp_pcb& pcb) {
  IpAddress remote = fromLwip(pcb.remote_ip);
  TcpOptions::Flow flow{remote.family, {}, pcb.local_port, pcb.remote_port};
  std::memcpy(std::get<1>(flow).data(), remote.bytes.data(), remote.family == 4 ? 4 : 16);
  return flow;
}

tcp_pcb* pcbOf(const TcpOptions::Flow& flow) {
  const auto& [family, address, localPort, remotePort] = flow;
  IpAddress remote;
  remote.family = family;
  std::memcpy(remote.bytes.data(), address.data(), family == 4 ? 4 : 16);
  ip_addr_t want = toLwip(remote);
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next)
    if (pcb->local_port == localPort && pcb->remote_port == remotePort && ip_addr_cmp(&pcb->remote_ip, &want))
      return pcb;
  return nullptr;
}

// Sends the head of a pcb's unacknowledged data again. Our resends are no
// timeouts: they must not back the timer off or count towards giving the
// connection up.
void resendHead(tcp_pcb* pcb) {
  u8_t retries = pcb->nrtx;
  if (tcp_rexmit(pcb) != ERR_OK) return;
  pcb->nrtx = retries;
  tcp_output(pcb);
}

bool busy(const tcp_pcb& pcb) { return pcb.unacked || pcb.unsent || pcb.ooseq || (pcb.flags & TF_ACK_DELAY); }

void extraTick(void*) {
  tcp_tmr();
  std::uint32_t now = nowMs();
  bool any = false;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next) {
    any = any || busy(*pcb);
    if (!pcb->unacked) continue;
    TcpOptions::Flow flow = flowOf(*pcb);
    for (InterfaceCore* core : interfaces)
      if (core->tcpOptions.resendStillDue(flow, lwip_ntohl(pcb->unacked->tcphdr->seqno), now)) {
        resendHead(pcb);
        break;
      }
  }
  if (--ticksToPrune <= 0) {
    // Forget the options of connections the stack no longer has.
    ticksToPrune = kTicksPerPrune;
    for (InterfaceCore* core : interfaces)
      core->tcpOptions.retain([](const TcpOptions::Flow& flow) { return pcbOf(flow) != nullptr; });
  }
  if (!any) {
    extraTicking = false;
    return;
  }
  sys_timeout(kExtraTickMs, extraTick, nullptr);
}

}  // namespace

void tickTcpFaster() {
  if (extraTicking) return;
  extraTicking = true;
  sys_timeout(kExtraTickMs, extraTick, nullptr);
}

CoreLock::CoreLock() { LOCK_TCPIP_CORE(); }
CoreLock::~CoreLock() { UNLOCK_TCPIP_CORE(); }

ip_addr_t toLwip(const IpAddress& a) {
  ip_addr_t r;
  std::memset(&r, 0, sizeof r);
  if (a.family == 4) {
    IP_SET_TYPE_VAL(r, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&r)->addr, a.bytes.data(), 4);
  } else {
    IP_SET_TYPE_VAL(r, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&r)->addr, a.bytes.data(), 16);
    ip6_addr_clear_zone(ip_2_ip6(&r));
  }
  return r;
}

IpAddress fromLwip(const ip_addr_t& a) {
  IpAddress r;
  if (IP_IS_V4_VAL(a)) {
    r.family = 4;
    std::memcpy(r.bytes.data(), &ip_2_ip4(&a)->addr, 4);
  } else {
    r.family = 6;
    std::memcpy(r.bytes.data(), ip_2_ip6(&a)->addr, 16);
  }
  return r;
}

bool InterfaceCore::hasFamily(int family) const {
  for (const auto& a : addrs)
    if (a.family == family) return true;
  return false;
}

namespace {

err_t outputPbuf(struct netif* n, struct pbuf* p) {
  auto* core = static_cast<InterfaceCore*>(n->state);
  if (!core->outbound) return ERR_OK;  // no device: dropped like a cable unplugged
  std::vector<std::uint8_t> packet(p->tot_len);
  pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
  core->tcpOptions.outbound(packet, nowMs());
  core->acks.outbound(std::move(packet), core->inBurst, core->outbound);
  return ERR_OK;
}

// Sends the head of a connection's unacknowledged data again when the
// server's SACK blocks show it lost. Core lock.
void resendLost(InterfaceCore& core, const TcpOptions::Flow& flow, std::uint32_t now) {
  tcp_pcb* pcb = pcbOf(flow);
  if (!pcb || !pcb->unacked) return;
  tcp_seg* head = pcb->unacked;
  if (core.tcpOptions.resendDue(flow, lwip_ntohl(head->tcphdr->seqno), TCP_TCPLEN(head), now)) resendHead(pcb);
}

// What a connection's pcb holds beyond its next expected byte, as merged
// sequence ranges, for the SACK blocks of its acknowledgments. Core lock.
std::vector<std::pair<std::uint32_t, std::uint32_t>> heldBeyondGap(const TcpOptions::Flow& flow) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  if (tcp_pcb* pcb = pcbOf(flow)) {
    for (tcp_seg* seg = pcb->ooseq; seg; seg = seg->next) {
      // The stack turned the header of a received segment to host order.
      std::uint32_t left = seg->tcphdr->seqno;
      std::uint32_t right = left + TCP_TCPLEN(seg);
      if (!ranges.empty() && std::int32_t(left - ranges.back().second) <= 0) {
        if (std::int32_t(right - ranges.back().second) > 0) ranges.back().second = right;
      } else {
        ranges.emplace_back(left, right);
      }
    }
  }
  return ranges;
}

err_t output4(struct netif* n, struct pbuf* p, const ip4_addr_t*) { return outputPbuf(n, p); }
err_t output6(struct netif* n, struct pbuf* p, const ip6_addr_t*) { return outputPbuf(n, p); }

err_t initNetif(struct netif* n) {
  auto* core = static_cast<InterfaceCore*>(n->state);
  n->name[0] = 'a';
  n->name[1] = 'w';
  n->output = output4;
  n->output_ip6 = output6;
  n->mtu = static_cast<u16_t>(core->mtu);
#if LWIP_IPV6 && LWIP_ND6_ALLOW_RA_UPDATES
  n->mtu6 = static_cast<u16_t>(core->mtu);
#endif
  n->flags = 0;  // point to point: no ARP, no MLD, no broadcast
  return ERR_OK;
}

// Whether an inbound packet's destination is one of this interface's addresses.
bool addressedToUs(const InterfaceCore& core, std::span<const std::uint8_t> packet) {
  auto header = readIpHeader(packet);
  if (!header) return false;
  for (const auto& a : core.addrs)
    if (a == header->destination) return true;
  return false;
}

void clearAddressesLocked(InterfaceCore& core) {
  if (!core.added) return;
  // Clearing the addresses aborts every connection bound to them.
  netif_set_addr(&core.nif, IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4);
  for (s8_t i = 0; i < LWIP_IPV6_NUM_ADDRESSES; ++i)
    if (!ip6_addr_isinvalid(netif_ip6_addr_state(&core.nif, i)))
      netif_ip6_addr_set_state(&core.nif, i, IP6_ADDR_INVALID);
  core.addrs.clear();
}

}  // namespace

std::unique_ptr<Interface> Interface::create(const std::vector<IpAddress>& addrs, int mtu, std::error_code& ec) {
  startStack();
  if (mtu < 576 || mtu > 9000 || addrs.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  auto core = std::make_shared<InterfaceCore>();
  core->mtu = mtu;
  core->tcpOptions = TcpOptions(mtu, heldBeyondGap);
  CoreLock lock;
  const IpAddress* v4 = nullptr;
  for (const auto& a : addrs)
    if (a.family == 4 && !v4) v4 = &a;
  ip4_addr_t ip4 = {0}, mask = {0}, gw = {0};
  if (v4) {
    std::memcpy(&ip4.addr, v4->bytes.data(), 4);
    mask.addr = 0xffffffffu;
  }
  if (!netif_add(&core->nif, &ip4, &mask, &gw, core.get(), initNetif, ip_input)) {
    ec = std::make_error_code(std::errc::no_buffer_space);
    return nullptr;
  }
  core->added = true;
  interfaces.push_back(core.get());
  if (v4) core->addrs.push_back(*v4);
  core->nif.rs_count = 0;  // no router solicitations into the tunnel
  for (const auto& a : addrs) {
    if (a.family != 6) continue;
    ip_addr_t la = toLwip(a);
    s8_t index = -1;
    if (netif_add_ip6_address(&core->nif, ip_2_ip6(&la), &index) != ERR_OK || index < 0) continue;
    netif_ip6_addr_set_valid_life(&core->nif, index, IP6_ADDR_LIFE_STATIC);
    netif_ip6_addr_set_pref_life(&core->nif, index, IP6_ADDR_LIFE_STATIC);
    netif_ip6_addr_set_state(&core->nif, index, IP6_ADDR_PREFERRED);
    core->addrs.push_back(a);
  }
  netif_set_link_up(&core->nif);
  netif_set_up(&core->nif);
  ec.clear();
  return std::make_unique<Interface>(core);
}

Interface::Interface(std::shared_ptr<InterfaceCore> core) : _core(std::move(core)) {}

Interface::~Interface() {
  {
    CoreLock lock;
    if (!_core->added) return;
    _core->outbound = nullptr;
    clearAddressesLocked(*_core);
    netif_set_down(&_core->nif);
    netif_remove(&_core->nif);
    _core->added = false;
    std::erase(interfaces, _core.get());
  }
  // A packet looped to one of our own addresses is delivered by a callback
  // already queued for the stack's thread with our netif: the core is let go
  // behind it, on that thread, once everything queued before has run.
  auto* held = new std::shared_ptr<InterfaceCore>(std::move(_core));
  if (tcpip_callback([](void* core) { delete static_cast<std::shared_ptr<InterfaceCore>*>(core); }, held) != ERR_OK)
    delete held;
}

std::vector<IpAddress> Interface::addresses() const {
  CoreLock lock;
  return _core->addrs;
}

void Interface::clearAddresses() {
  CoreLock lock;
  clearAddressesLocked(*_core);
}

void Interface::deliver(std::span<const std::uint8_t> packet) {
  if (packet.empty() || packet.size() > 0xffff) return;
  CoreLock lock;
  if (!_core->added) return;
  if (!addressedToUs(*_core, packet)) {
    ++_core->foreign;
    return;
  }
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
  std::uint32_t now = nowMs();
  _core->inBurst = true;
  auto flow = _core->tcpOptions.inbound({static_cast<std::uint8_t*>(p->payload), p->len}, now);
  if (_core->nif.input(p, &_core->nif) != ERR_OK) pbuf_free(p);
  if (flow) resendLost(*_core, *flow, now);
  tickTcpFaster();
}

void Interface::flush() {
  CoreLock lock;
  _core->inBurst = false;
  if (_core->outbound) _core->acks.flush(_core->outbound);
}

void Interface::attach(Outbound outbound) {
  CoreLock lock;
  _core->outbound = std::move(outbound);
}

int Interface::mtu() const { return _core->mtu; }

std::uint64_t Interface::foreignDrops() const {
  CoreLock lock;
  return _core->foreign;
}

}  // namespace pellix::net
