// A small stub resolver over the tunnel: A and/or AAAA queries over UDP to
// the profile's servers in turn, answers matched by id, question and source.
#include <algorithm>
#include <cstring>

extern "C" {
#include "lwip/pbuf.h"
}

#include "awg/crypto.h"
#include "net/ip_header.h"
#include "net/stack.h"
#include "net/stack_core.h"

namespace pellix::net {

namespace {

constexpr std::uint16_t typeA = 1, typeCname = 5, typeAaaa = 28;
// The longest wait for one server before the next round starts.
constexpr auto tryTimeout = std::chrono::milliseconds(1500);

std::string lowerName(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!r.empty() && r.back() == '.') r.pop_back();
  return r;
}

bool encodeName(std::string_view name, std::vector<std::uint8_t>& out) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  while (true) {
    auto dot = name.find('.');
    auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  out.push_back(0);
  return true;
}

// Reads a possibly compressed name at `pos`; advances `pos` past it in place.
bool readName(const std::vector<std::uint8_t>& m, std::size_t& pos, std::string& name) {
  name.clear();
  std::size_t p = pos;
  bool jumped = false;
  for (int hops = 0; hops < 64; ++hops) {
    if (p >= m.size()) return false;
    std::uint8_t len = m[p];
    if ((len & 0xc0) == 0xc0) {
      if (p + 1 >= m.size()) return false;
      if (!jumped) pos = p + 2;
      jumped = true;
      p = std::size_t(len & 0x3f) << 8 | m[p + 1];
      continue;
    }
    if (len & 0xc0) return false;
    if (len == 0) {
      if (!jumped) pos = p + 1;
      name = lowerName(name);
      return name.size() <= 253;
    }
    if (p + 1 + len > m.size()) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(m.data() + p + 1), len);
    p += 1 + len;
  }
  return false;
}

struct Query {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  bool answered = false;
  bool final = false;  // an authoritative "no such name"
  std::vector<IpAddress> addrs;
};

struct Exchange {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::uint8_t>> replies;
  IpAddress server;
};

void onReply(void* arg, udp_pcb*, pbuf* p, const ip_addr_t* addr, u16_t port) {
  auto* x = static_cast<Exchange*>(arg);
  if (x && p && addr && port == 53 && fromLwip(*addr) == x->server && p->tot_len >= 12) {
    std::vector<std::uint8_t> m(p->tot_len);
    pbuf_copy_partial(p, m.data(), p->tot_len, 0);
    std::lock_guard lock(x->mutex);
    if (x->replies.size() < 16) x->replies.push_back(std::move(m));
    x->cv.notify_all();
  }
  if (p) pbuf_free(p);
}

// Applies one reply to the query it answers, if any.
void parseReply(const std::vector<std::uint8_t>& m, const std::string& qname, std::vector<Query>& queries) {
  std::uint16_t id = be16(m.data()), flags = be16(m.data() + 2);
  if (!(flags & 0x8000) || be16(m.data() + 4) != 1) return;
  auto q = std::find_if(queries.begin(), queries.end(), [&](const Query& x) { return x.id == id && !x.answered; });
  if (q == queries.end()) return;
  std::size_t pos = 12;
  std::string name;
  if (!readName(m, pos, name) || pos + 4 > m.size() || name != qname || be16(m.data() + pos) != q->type ||
      be16(m.data() + pos + 2) != 1)
    return;
  pos += 4;
  int rcode = flags & 0x0f;
  if (flags & 0x0200) return;  // truncated: no TCP fallback, try another server
  if (rcode == 3) {
    q->answered = q->final = true;
    return;
  }
  if (rcode != 0) return;
  // Collect the CNAME chain from the question, then the addresses on it.
  struct Record {
    std::string owner;
    std::uint16_t type;
    std::size_t at, len;
  };
  std::vector<Record> records;
  for (std::uint16_t n = be16(m.data() + 6); n > 0; --n) {
    Record r;
    if (!readName(m, pos, r.owner) || pos + 10 > m.size()) return;
    r.type = be16(m.data() + pos);
    std::uint16_t cls = be16(m.data() + pos + 2);
    r.len = be16(m.data() + pos + 8);
    r.at = pos + 10;
    pos = r.at + r.len;
    if (pos > m.size()) return;
    if (cls == 1) records.push_back(std::move(r));
  }
  std::vector<std::string> chain{qname};
  for (int hops = 0; hops < 8; ++hops) {
    bool grew = false;
    for (const auto& r : records) {
      if (r.type != typeCname || r.owner != chain.back()) continue;
      std::size_t p = r.at;
      std::string target;
      if (readName(m, p, target) && std::find(chain.begin(), chain.end(), target) == chain.end()) {
        chain.push_back(target);
        grew = true;
        break;
      }
    }
    if (!grew) break;
  }
  for (const auto& r : records) {
    if (std::find(chain.begin(), chain.end(), r.owner) == chain.end()) continue;
    IpAddress a;
    if (r.type == typeA && r.len == 4 && q->type == typeA)
      a.family = 4;
    else if (r.type == typeAaaa && r.len == 16 && q->type == typeAaaa)
      a.family = 6;
    else
      continue;
    std::memcpy(a.bytes.data(), m.data() + r.at, r.len);
    q->addrs.push_back(a);
  }
  q->answered = true;
}

// A standard query with one question, recursion desired.
std::vector<std::uint8_t> queryMessage(std::uint16_t id, std::uint16_t type, const std::vector<std::uint8_t>& qname) {
  std::vector<std::uint8_t> m(12, 0);
  m[0] = static_cast<std::uint8_t>(id >> 8);
  m[1] = static_cast<std::uint8_t>(id);
  m[2] = 0x01;  // recursion desired
  m[5] = 1;     // one question
  m.insert(m.end(), qname.begin(), qname.end());
  m.insert(m.end(), {0, static_cast<std::uint8_t>(type), 0, 1});
  return m;
}

// Takes the replies of one round until every query is answered, the round's
// time is up or the caller cancels.
void awaitReplies(Exchange& x, std::vector<Query>& queries, const std::string& wanted, const CancelPtr& scope) {
  CancelHook hook(scope, [raw = &x] {
    std::lock_guard lock(raw->mutex);
    raw->cv.notify_all();
  });
  auto until = std::min(Clock::now() + tryTimeout, scope->deadline());
  std::unique_lock lock(x.mutex);
  while (true) {
    for (auto& m : x.replies) parseReply(m, wanted, queries);
    x.replies.clear();
    bool all = std::all_of(queries.begin(), queries.end(), [](const Query& q) { return q.answered; });
    if (all || scope->cancelled() || Clock::now() >= until) break;
    x.cv.wait_until(lock, until);
  }
}

}  // namespace

std::vector<IpAddress> Interface::resolve(std::string_view name, const std::vector<IpAddress>& servers,
                                          Clock::time_point deadline, const CancelPtr& cancel, std::error_code& ec) {
  startStack();
  ec.clear();
  if (auto literal = IpAddress::parse(name)) return {*literal};
  std::vector<std::uint8_t> qname;
  if (!encodeName(name, qname)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  std::string wanted = lowerName(name);
  std::vector<std::uint16_t> types;
  std::vector<IpAddress> usable;
  {
    CoreLock lock;
    if (_core->hasFamily(4)) types.push_back(typeA);
    if (_core->hasFamily(6)) types.push_back(typeAaaa);
    for (const auto& s : servers)
      if (_core->hasFamily(s.family)) usable.push_back(s);
  }
  if (types.empty() || usable.empty()) {
    ec = std::make_error_code(std::errc::network_unreachable);
    return {};
  }

  auto scope = cancel ? cancel->child(deadline) : CancelScope::make()->child(deadline);
  for (std::size_t round = 0;; ++round) {
    const IpAddress& server = usable[round % usable.size()];
    auto x = std::make_shared<Exchange>();
    x->server = server;
    std::vector<Query> queries;
    udp_pcb* pcb = nullptr;
    {
      CoreLock lock;
      if (!_core->added) {
        ec = std::make_error_code(std::errc::network_unreachable);
        return {};
      }
      pcb = udp_new_ip_type(server.family == 4 ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
      if (!pcb) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return {};
      }
      udp_bind_netif(pcb, &_core->nif);
      udp_bind(pcb, server.family == 4 ? IP4_ADDR_ANY : IP6_ADDR_ANY, 0);
      udp_recv(pcb, onReply, x.get());
      ip_addr_t to = toLwip(server);
      for (auto type : types) {
        Query q;
        awg::crypto::randomBytes({reinterpret_cast<std::uint8_t*>(&q.id), sizeof q.id});
        q.type = type;
        const std::vector<std::uint8_t> m = queryMessage(q.id, type, qname);
        pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(m.size()), PBUF_RAM);
        if (p) {
          pbuf_take(p, m.data(), static_cast<u16_t>(m.size()));
          udp_sendto(pcb, p, &to, 53);
          pbuf_free(p);
        }
        queries.push_back(q);
      }
    }
    awaitReplies(*x, queries, wanted, scope);
    {
      CoreLock lock;
      udp_remove(pcb);
    }
    std::vector<IpAddress> found;
    bool anyAnswered = false, allFinal = true;
    for (const auto& q : queries) {
      found.insert(found.end(), q.addrs.begin(), q.addrs.end());
      anyAnswered |= q.answered;
      allFinal &= q.answered;
    }
    if (!found.empty()) return found;
    if (anyAnswered && allFinal) {
      ec = std::make_error_code(std::errc::no_such_device_or_address);
      return {};
    }
    if (scope->done()) {
      ec = scope->cancelled() ? std::make_error_code(std::errc::operation_canceled)
                              : std::make_error_code(std::errc::timed_out);
      return {};
    }
  }
}

}  // namespace pellix::net
