// Inside the stack glue. lwIP runs one tcpip thread for the process; every
// raw API call here is made under its core lock (CoreLock). Callbacks from
// lwIP run under that lock too and only touch the small structs below under
// their own mutex. Order: core lock, then a struct's mutex; never the reverse.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include "lwip/ip_addr.h"
#include "lwip/netif.h"
#include "lwip/tcp.h"
#include "lwip/udp.h"
}

#include "awg/tun.h"
#include "net/cancel.h"
#include "net/ip_address.h"
#include "net/ack_coalescer.h"
#include "net/tcp_options.h"

namespace pellix::net {

// Starts lwIP's thread once; every entry point calls it.
void startStack();

// Ticks the stack's TCP timers more often until no connection has data in
// flight or an acknowledgment due; called whenever that may have changed.
// Core lock.
void tickTcpFaster();

class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

ip_addr_t toLwip(const IpAddress& a);
IpAddress fromLwip(const ip_addr_t& a);

class InterfaceCore {
 public:
  netif nif{};                   // guarded by the core lock
  bool added = false;            // core lock
  awg::Tun::Outbound outbound;   // core lock
  std::vector<IpAddress> addrs;  // core lock; what inbound packets may be addressed to
  int mtu = 1280;
  std::uint64_t foreign = 0;  // core lock
  TcpOptions tcpOptions{0};   // core lock
  AckCoalescer acks;          // core lock
  bool inBurst = false;       // core lock; packets are being delivered one after another
  bool hasFamily(int family) const;
};

class StreamCore {
 public:
  std::mutex mutex;
  std::condition_variable cv;
  tcp_pcb* pcb = nullptr;  // core lock; null once lwIP freed it or we closed it
  bool connected = false;
  bool eof = false;
  err_t error = ERR_OK;  // set by the err callback
  std::vector<std::uint8_t> inbox;
  std::size_t inboxRead = 0;
  std::uint64_t events = 0;          // bumped on every callback, so waiters see change
  std::shared_ptr<StreamCore> self;  // keeps the core alive while lwIP holds `pcb`
  std::shared_ptr<InterfaceCore> iface;
  CancelPtr scope;  // ends every blocking call of the stream
  Clock::duration ioTimeout{0};
  bool broken = false;  // a call ended early: reset on close

  void notifyLocked() {
    ++events;
    cv.notify_all();
  }
};

}  // namespace pellix::net
