// In-memory stand-ins for the device's two sides: a wire of datagrams and a
// packet sink, both recording what passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "awg/bind.h"
#include "awg/tun.h"

namespace pellix::testing {

using Datagram = std::vector<std::uint8_t>;

struct Wire {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Datagram> queue;
  bool closed = true;

  void push(Datagram d) {
    std::lock_guard lock(m);
    if (closed) return;
    queue.push_back(std::move(d));
    cv.notify_all();
  }
};

class MemBind final : public awg::Bind {
 public:
  MemBind(std::string peerName, std::shared_ptr<Wire> in, std::shared_ptr<Wire> out)
      : _peer(std::move(peerName)), _in(std::move(in)), _out(std::move(out)) {}

  std::error_code open(Receive& receive, std::uint16_t& port) override {
    {
      std::lock_guard lock(_in->m);
      if (!_in->closed) return awg::BindError::alreadyOpen;
      _in->closed = false;
    }
    port = 1;
    auto in = _in;
    auto peer = _peer;
    receive = [in, peer](std::span<std::uint8_t> buf, std::size_t& size, std::string& from) -> std::error_code {
      std::unique_lock lock(in->m);
      in->cv.wait(lock, [&] { return in->closed || !in->queue.empty(); });
      if (in->closed) return awg::BindError::closed;
      Datagram d = std::move(in->queue.front());
      in->queue.pop_front();
      size = std::min(d.size(), buf.size());
      std::copy_n(d.begin(), size, buf.begin());
      from = peer;
      return {};
    };
    return {};
  }
  void close() override {
    std::lock_guard lock(_in->m);
    _in->closed = true;
    _in->queue.clear();
    _in->cv.notify_all();
  }
  std::error_code send(const std::vector<std::span<const std::uint8_t>>& batch, std::string_view endpoint) override {
    if (endpoint != _peer) return awg::BindError::closed;
    for (auto d : batch) {
      Datagram copy(d.begin(), d.end());
      {
        std::lock_guard lock(_logMutex);
        _log.push_back(copy);
        if (_drop && _drop(copy)) continue;
      }
      _out->push(std::move(copy));
    }
    return {};
  }
  std::error_code parseEndpoint(std::string_view text, std::string& endpoint) override {
    if (text != _peer) return awg::BindError::badEndpoint;
    endpoint = _peer;
    return {};
  }

  std::vector<Datagram> sent() {
    std::lock_guard lock(_logMutex);
    return _log;
  }
  // Datagrams for which `drop` is true are logged but not delivered.
  void setDrop(std::function<bool(const Datagram&)> drop) {
    std::lock_guard lock(_logMutex);
    _drop = std::move(drop);
  }

 private:
  std::string _peer;
  std::shared_ptr<Wire> _in, _out;
  std::mutex _logMutex;
  std::vector<Datagram> _log;
  std::function<bool(const Datagram&)> _drop;
};

class FakeTun final : public awg::Tun {
 public:
  void deliver(std::span<const std::uint8_t> packet) override {
    std::lock_guard lock(_m);
    _delivered.emplace_back(packet.begin(), packet.end());
    _cv.notify_all();
  }
  void attach(Outbound outbound) override {
    std::lock_guard lock(_m);
    _out = std::move(outbound);
  }
  int mtu() const override { return 1420; }

  // Sends an outbound packet through the device, as the stack would.
  void inject(const Datagram& packet) {
    Outbound out;
    {
      std::lock_guard lock(_m);
      out = _out;
    }
    if (out) out(packet);
  }
  // Waits until `count` packets arrived.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(_m);
    return _cv.wait_for(lock, limit, [&] { return _delivered.size() >= count; });
  }
  std::vector<Datagram> delivered() {
    std::lock_guard lock(_m);
    return _delivered;
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  Outbound _out;
  std::vector<Datagram> _delivered;
};

// An IPv4 packet with a payload (header fields the device reads are real).
inline Datagram ipv4(std::array<std::uint8_t, 4> src, std::array<std::uint8_t, 4> dst, std::string_view payload) {
  Datagram p(20 + payload.size(), 0);
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(p.size() >> 8);
  p[3] = static_cast<std::uint8_t>(p.size());
  p[8] = 64;
  p[9] = 17;
  std::copy(src.begin(), src.end(), p.begin() + 12);
  std::copy(dst.begin(), dst.end(), p.begin() + 16);
  std::copy(payload.begin(), payload.end(), p.begin() + 20);
  return p;
}

}  // namespace pellix::testing
