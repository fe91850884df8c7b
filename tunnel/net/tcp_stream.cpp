// TCP connections over the raw API. lwIP's callbacks fill the stream's
// inbox and wake the blocked caller; callers take the core lock only for the
// raw calls and wait on the stream's own condition variable.
#include <algorithm>
#include <cstring>
#include <functional>

#include "awg/crypto.h"
#include "net/stack.h"
#include "net/stack_core.h"

namespace pellix::net {

namespace {

err_t onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* s = static_cast<StreamCore*>(arg);
  if (!s) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  std::lock_guard lock(s->mutex);
  if (!p) {
    s->eof = true;
  } else {
    std::size_t at = s->inbox.size();
    s->inbox.resize(at + p->tot_len);
    pbuf_copy_partial(p, s->inbox.data() + at, p->tot_len, 0);
    pbuf_free(p);
  }
  s->notifyLocked();
  return ERR_OK;
}

err_t onSent(void* arg, tcp_pcb*, u16_t) {
  auto* s = static_cast<StreamCore*>(arg);
  if (s) {
    std::lock_guard lock(s->mutex);
    s->notifyLocked();
  }
  return ERR_OK;
}

void onErr(void* arg, err_t err) {
  auto* s = static_cast<StreamCore*>(arg);
  if (!s) return;
  std::shared_ptr<StreamCore> keep;
  {
    std::lock_guard lock(s->mutex);
    s->pcb = nullptr;  // lwIP has freed it
    s->error = err;
    keep = std::move(s->self);
    s->notifyLocked();
  }
}

err_t onConnected(void* arg, tcp_pcb*, err_t err) {
  auto* s = static_cast<StreamCore*>(arg);
  if (s) {
    std::lock_guard lock(s->mutex);
    if (err == ERR_OK)
      s->connected = true;
    else
      s->error = err;
    s->notifyLocked();
  }
  return ERR_OK;
}

std::error_code lwipError(err_t err) {
  switch (err) {
    case ERR_RST:
      return std::make_error_code(std::errc::connection_reset);
    case ERR_ABRT:
      return std::make_error_code(std::errc::connection_aborted);
    case ERR_CLSD:
      return std::make_error_code(std::errc::not_connected);
    case ERR_RTE:
      return std::make_error_code(std::errc::network_unreachable);
    case ERR_TIMEOUT:
      return std::make_error_code(std::errc::timed_out);
    case ERR_MEM:
    case ERR_BUF:
      return std::make_error_code(std::errc::not_enough_memory);
    default:
      return std::make_error_code(std::errc::io_error);
  }
}

// Detaches lwIP from the core and ends the connection: FIN when clean, else reset.
void closeLocked(StreamCore& s, bool reset) {
  tcp_pcb* pcb;
  std::shared_ptr<StreamCore> keep;
  {
    std::lock_guard lock(s.mutex);
    pcb = s.pcb;
    s.pcb = nullptr;
    keep = std::move(s.self);
    s.notifyLocked();
  }
  if (!pcb) return;
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  if (reset || tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
}

// Waits on s.cv until `ready` holds, the scope ends, or `until` passes.
template <class Ready>
std::error_code waitFor(StreamCore& s, std::unique_lock<std::mutex>& lock, const CancelPtr& scope,
                        Clock::time_point until, Ready ready) {
  while (!ready()) {
    if (scope && scope->cancelled()) return std::make_error_code(std::errc::operation_canceled);
    auto limit = std::min(until, scope ? scope->deadline() : Clock::time_point::max());
    if (Clock::now() >= limit) return std::make_error_code(std::errc::timed_out);
    s.cv.wait_until(lock, limit);
  }
  return {};
}

// A cancel hook that wakes whoever waits on the stream, so the wait sees
// the scope's end.
std::function<void()> wakeWaiters(StreamCore& s) {
  return [raw = &s] {
    std::lock_guard lock(raw->mutex);
    raw->notifyLocked();
  };
}

}  // namespace

std::unique_ptr<TcpStream> Interface::connectTcp(const IpAddress& address, std::uint16_t port,
                                                 Clock::time_point deadline, const CancelPtr& cancel,
                                                 std::error_code& ec) {
  // An ended scope sends nothing: otherwise a quick refusal could win the
  // race against the cancellation check below.
  if (cancel && cancel->cancelled()) {
    ec = std::make_error_code(std::errc::operation_canceled);
    return nullptr;
  }
  startStack();
  auto s = std::make_shared<StreamCore>();
  s->iface = _core;
  s->scope = cancel ? cancel : CancelScope::make();
  {
    CoreLock lock;
    if (!_core->added || !_core->hasFamily(address.family)) {
      ec = std::make_error_code(std::errc::network_unreachable);
      return nullptr;
    }
    tcp_pcb* pcb = tcp_new_ip_type(address.family == 4 ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
    if (!pcb) {
      ec = std::make_error_code(std::errc::not_enough_memory);
      return nullptr;
    }
    tcp_bind_netif(pcb, &_core->nif);
    tcp_arg(pcb, s.get());
    tcp_recv(pcb, onRecv);
    tcp_sent(pcb, onSent);
    tcp_err(pcb, onErr);
    s->pcb = pcb;
    s->self = s;
    ip_addr_t remote = toLwip(address);
    err_t err = tcp_connect(pcb, &remote, port, onConnected);
    tickTcpFaster();
    if (err != ERR_OK) {
      closeLocked(*s, true);
      ec = lwipError(err);
      return nullptr;
    }
  }
  std::error_code waited;
  {
    CancelHook hook(s->scope, wakeWaiters(*s));
    std::unique_lock lock(s->mutex);
    waited = waitFor(*s, lock, s->scope, deadline, [&] { return s->connected || s->error != ERR_OK; });
    if (!waited && !s->connected)
      waited = s->error == ERR_RST ? std::make_error_code(std::errc::connection_refused) : lwipError(s->error);
  }
  if (waited) {
    CoreLock lock;
    closeLocked(*s, true);
    ec = waited;
    return nullptr;
  }
  ec.clear();
  return std::make_unique<TcpStream>(s);
}

TcpStream::TcpStream(std::shared_ptr<StreamCore> core) : _core(std::move(core)) {}

TcpStream::~TcpStream() { close(); }

void TcpStream::setIoTimeout(Clock::duration limit) {
  std::lock_guard lock(_core->mutex);
  _core->ioTimeout = limit;
}

std::size_t TcpStream::read_some(std::span<std::uint8_t> buffer, std::error_code& ec) {
  StreamCore& s = *_core;
  if (buffer.empty()) {
    ec.clear();
    return 0;
  }
  CancelHook hook(s.scope, wakeWaiters(s));
  std::size_t n = 0;
  {
    std::unique_lock lock(s.mutex);
    auto until = s.ioTimeout.count() ? Clock::now() + s.ioTimeout : Clock::time_point::max();
    ec = waitFor(s, lock, s.scope, until,
                 [&] { return s.inboxRead < s.inbox.size() || s.eof || s.error != ERR_OK || !s.pcb; });
    if (ec) {
      s.broken = true;
      return 0;
    }
    n = std::min(buffer.size(), s.inbox.size() - s.inboxRead);
    if (n == 0) {
      if (s.eof)
        ec.clear();
      else
        ec = s.error != ERR_OK ? lwipError(s.error) : std::make_error_code(std::errc::not_connected);
      return 0;
    }
    std::memcpy(buffer.data(), s.inbox.data() + s.inboxRead, n);
    s.inboxRead += n;
    if (s.inboxRead == s.inbox.size()) {
      awg::crypto::wipe(s.inbox.data(), s.inbox.size());
      s.inbox.clear();
      s.inboxRead = 0;
    }
  }
  // Open the window by what was consumed.
  CoreLock core;
  std::lock_guard lock(s.mutex);
  if (s.pcb)
    for (std::size_t left = n; left > 0;) {
      auto chunk = static_cast<u16_t>(std::min<std::size_t>(left, 0xffff));
      tcp_recved(s.pcb, chunk);
      left -= chunk;
    }
  ec.clear();
  return n;
}

std::size_t TcpStream::write_some(std::span<const std::uint8_t> buffer, std::error_code& ec) {
  StreamCore& s = *_core;
  if (buffer.empty()) {
    ec.clear();
    return 0;
  }
  CancelHook hook(s.scope, wakeWaiters(s));
  Clock::time_point until;
  {
    // setIoTimeout may run on another thread.
    std::lock_guard lock(s.mutex);
    until = s.ioTimeout.count() ? Clock::now() + s.ioTimeout : Clock::time_point::max();
  }
  while (true) {
    std::uint64_t seen;
    {
      CoreLock core;
      std::lock_guard lock(s.mutex);
      if (!s.pcb) {
        ec = s.error != ERR_OK ? lwipError(s.error) : std::make_error_code(std::errc::not_connected);
        return 0;
      }
      std::size_t room = tcp_sndbuf(s.pcb);
      std::size_t n = std::min({room, buffer.size(), std::size_t(0xffff)});
      if (n > 0) {
        err_t err = tcp_write(s.pcb, buffer.data(), static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY);
        if (err == ERR_OK) {
          tcp_output(s.pcb);
          tickTcpFaster();
          ec.clear();
          return n;
        }
        if (err != ERR_MEM) {
          ec = lwipError(err);
          return 0;
        }
      }
      seen = s.events;
    }
    std::unique_lock lock(s.mutex);
    ec = waitFor(s, lock, s.scope, until, [&] { return s.events != seen; });
    if (ec) {
      s.broken = true;
      return 0;
    }
  }
}

void TcpStream::shutdown() {
  CoreLock core;
  std::lock_guard lock(_core->mutex);
  if (_core->pcb) tcp_shutdown(_core->pcb, 0, 1);
}

void TcpStream::close() {
  if (!_core) return;
  bool reset;
  {
    std::lock_guard lock(_core->mutex);
    reset = _core->broken || _core->inboxRead < _core->inbox.size();
  }
  {
    CoreLock core;
    closeLocked(*_core, reset);
  }
  std::lock_guard lock(_core->mutex);
  awg::crypto::wipe(_core->inbox.data(), _core->inbox.size());
  _core->inbox.clear();
}

bool TcpStream::isOpen() const {
  std::lock_guard lock(_core->mutex);
  return _core->pcb != nullptr && _core->error == ERR_OK;
}

}  // namespace pellix::net
