// The device side of a tunnel. Threads: the device's receive thread and
// timers and lwIP's tcpip thread run on their own; the gateway socket's
// counters are atomics that diagnosis reads from the open procedure and
// the watchdog.
#include "awg/device.h"
#include "decimal.h"
#include "gateway/gateway_socket.h"
#include "link.h"
#include "open.h"
#include "net/stack.h"
#include "wipe.h"

namespace pellix::tunnel {

namespace {

// A TCP connection through the tunnel's stack. Its own scope ends it, so a
// pooled connection outlives the request that dialled it.
class TunnelStream final : public http::ByteStream {
 public:
  TunnelStream(std::unique_ptr<net::TcpStream> stream, net::CancelPtr scope)
      : _stream(std::move(stream)), _scope(std::move(scope)) {}
  ~TunnelStream() override {
    // Cancelling comes first so that a call still waiting in the stream is told to stop before the
    // close.
    _scope->cancel();
    _stream->close();
  }
  std::size_t readSome(void* data, std::size_t size, std::error_code& ec) override {
    return _stream->read_some({static_cast<std::uint8_t*>(data), size}, ec);
  }
  std::size_t writeSome(const void* data, std::size_t size, std::error_code& ec) override {
    return _stream->write_some({static_cast<const std::uint8_t*>(data), size}, ec);
  }
  // Only cancels; the stream object stays in place until the destructor, so a thread inside a read
  // or write can still return through it.
  void abort() override { _scope->cancel(); }

 private:
  std::unique_ptr<net::TcpStream> _stream;
  net::CancelPtr _scope;
};

// A stack scope that ends with one of ours.
struct Bridge {
  net::CancelPtr cancel = net::CancelScope::make();
  ScopeHook hook;
  explicit Bridge(const std::shared_ptr<Scope>& scope) : hook(scope, [c = cancel] { c->cancel(); }) {}
};

class DeviceLink final : public Link {
 public:
  std::unique_ptr<net::Interface> iface;
  std::unique_ptr<gateway::GatewaySocket> socket;
  std::unique_ptr<awg::Device> device;
  profile::Profile routes;  // addresses, DNS servers and routes; no keys

  ~DeviceLink() override { close(); }

  GatewayCounters counters() const override {
    GatewayCounters c;
    // close() closes the socket but keeps the object, so the counters can still be read after the
    // link is down.
    if (!socket) return c;
    c.family = socket->family() == 4 ? 4 : 6;
    c.sent = socket->sent();
    c.received = socket->received();
    c.sentBatch = socket->sentBatch();
    c.issue = std::string(socket->issue());
    return c;
  }

  bool handshakeDone() const override {
    std::lock_guard lock(_mutex);
    if (!device) return false;
    return handshakeCompleted(device->ipcGet());
  }

  void close() override {
    std::lock_guard lock(_mutex);
    // The device was built on the interface and the socket, so it is stopped and destroyed before
    // either goes. The destructor calls close() again; by then an earlier call has left no device
    // or interface to release.
    if (device) {
      device->close();
      device.reset();
    }
    if (socket) socket->close();
    iface.reset();
  }

 private:
  mutable std::mutex _mutex;
};

std::shared_ptr<http::ByteStream> dial(Tunnel& tunnel, DeviceLink& link, const std::string& host, std::uint16_t port,
                                       const std::shared_ptr<Scope>& scope) {
  if (host != tunnel.origin.host) throw http::Failure("realmMismatch");
  if (scope->ended() || !link.iface) throw http::Failure("unavailable");
  Bridge bridge(scope);
  std::error_code ec;
  auto answers = link.iface->resolve(host, link.routes.dns, Clock::now() + std::chrono::seconds(15), bridge.cancel, ec);
  if (ec || answers.empty()) throw http::Failure("dns");
  tunnel.resolved = true;
  bool tried = false;
  for (const net::IpAddress& address : answers) {
    if (address.family == 0 || !profile::permits(link.routes, address)) continue;
    tried = true;
    auto own = net::CancelScope::make();
    std::unique_ptr<net::TcpStream> stream;
    {
      ScopeHook untilConnected(scope, [own] { own->cancel(); });
      stream = link.iface->connectTcp(address, port, Clock::now() + std::chrono::seconds(5), own, ec);
    }
    if (stream && !ec && !scope->ended()) return std::make_shared<TunnelStream>(std::move(stream), own);
    if (stream) stream->close();
    if (scope->ended()) break;
  }
  throw http::Failure(tried ? "unavailable" : "route");
}

}  // namespace

std::string start(Tunnel& tunnel, std::shared_ptr<http::TlsConfig> tls, const profile::Profile& profile,
                  const net::IpAddress& gateway) {
  auto link = std::make_unique<DeviceLink>();
  DeviceLink& l = *link;
  l.routes.addrs = profile.addrs;
  l.routes.dns = profile.dns;
  l.routes.routes = profile.routes;
  l.routes.mtu = profile.mtu;

  std::error_code ec;
  l.iface = net::Interface::create(profile.addrs, profile.mtu, ec);
  if (!l.iface || ec) return "profile";

  auto port = decimal(profile.port, 65535);
  if (!port || *port < 1) return "profile";
  l.socket = std::make_unique<gateway::GatewaySocket>(gateway, std::uint16_t(*port));
  tunnel.hasGateway = true;
  l.device = std::make_unique<awg::Device>(*l.iface, *l.socket);
  tunnel.link = std::move(link);

  WipedString config(profile.config + "endpoint=" + l.socket->remote() + "\n");
  if (l.device->ipcSet(config.text)) return "profile";
  if (l.device->up()) return "gateway";

  http::ClientConfig client;
  client.host = tunnel.origin.host;
  client.port = tunnel.origin.port;
  client.tls = std::move(tls);
  Tunnel* t = &tunnel;
  client.dial = [t, &l](const std::string& host, std::uint16_t p, const std::shared_ptr<Scope>& scope) {
    return dial(*t, l, host, p, scope);
  };
  tunnel.client = http::Client::make(std::move(client));
  return {};
}

}  // namespace pellix::tunnel
