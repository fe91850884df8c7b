/*
 * Supplies the default steps for building, storing and tearing down a connection attempt's
 * objects. The route objects come first, since the gate is chosen from them and the session takes
 * the gate over; the live chats then build on the session and the push client on the live chats.
 * What the host program or the tunnel screens provide is optional, and each step handles its
 * absence itself. The kit keeps plain pointers to its collaborators, so they must outlive it.
 */
#include "session_kit.h"

#include "core/live_desktop_channel.h"
#include "core/local_lab.h"
#include "core/push_channel.h"
#include "core/session_vault.h"

namespace pellix::screens {

QString authorityOf(const QUrl& uri) {
  // The argument is the fallback for an address without a port, so an absent port and an explicit
  // 443 give the same text.
  const int port = uri.port(443);
  return port == 443 ? uri.host() : uri.host() + u':' + QString::number(port);
}

QString originText(const QUrl& uri) { return QStringLiteral("https://") + authorityOf(uri); }

SessionKit::SessionKit(QSettings& preferences, SecureStore& store, TunnelScreens* tunnels, engine::Messenger* messenger)
    : _preferences(&preferences), _store(&store), _tunnels(tunnels), _messenger(messenger) {}

std::shared_ptr<TunnelSession> SessionKit::makeTunnel(const QUrl& uri) {
  if (!_tunnels) throw NoTunnelRoute();
  return _tunnels->create(uri);
}

std::shared_ptr<DirectTransport> SessionKit::makeTransport(const QUrl& uri) { return DirectTransport::create(uri); }

RouteGate SessionKit::makeGate(const Attempt& attempt) {
  // A tunnel takes precedence over a direct transport. An attempt with neither gets the demo gate,
  // answered by LocalLab, so the route objects must be set before this call.
  if (attempt.tunnel) return RouteGate::tunnel(attempt.tunnel);
  if (attempt.transport) return RouteGate::direct(attempt.transport);
  return RouteGate::demo(&LocalLab::exchange);
}

std::unique_ptr<ZulipSession> SessionKit::makeSession(RouteGate gate) {
  return std::make_unique<ZulipSession>(std::move(gate));
}

QCoro::Task<std::unique_ptr<DesktopAlerts>> SessionKit::makeAlerts(ZulipSession& session) {
  // Without a host the result is a null pointer, which makeLive() passes on as it is.
  if (!_messenger) co_return std::unique_ptr<DesktopAlerts>();
  co_return co_await DesktopAlerts::connect(*_preferences, session, std::make_shared<ChannelDesktopHost>(*_messenger));
}

std::unique_ptr<LiveChats> SessionKit::makeLive(ZulipSession& session, DesktopAlerts* alerts) {
  return std::make_unique<LiveChats>(session, alerts);
}

std::unique_ptr<PushClient> SessionKit::makePush(LiveChats& live) {
  // The push client is made even without a host; it then receives a null one.
  std::shared_ptr<PushHost> host;
  if (_messenger) host = std::make_shared<ChannelPushHost>(*_messenger);
  return std::make_unique<PushClient>(live, *_store, std::move(host));
}

QCoro::Task<bool> SessionKit::restore(ZulipSession& session) { return SessionVault::restore(session, *_store); }

QCoro::Task<> SessionKit::save(ZulipSession& session) { return SessionVault::save(session, *_store); }

QCoro::Task<> SessionKit::forget(QUrl origin, RouteMode mode) {
  return SessionVault::forget(std::move(origin), mode, *_store);
}

RouteModel* SessionKit::makeWorkspace(Attempt& attempt, Navigator& navigator) {
  // The factory must have been installed before this call: invoking an empty std::function throws
  // std::bad_function_call.
  return _workspace(attempt, *_preferences, navigator);
}

void SessionKit::clearSession(ZulipSession& session) { session.clear(); }

void SessionKit::disposePush(PushClient& push) { push.dispose(); }

QCoro::Task<> SessionKit::stopLive(LiveChats& live) {
  // Disposal waits until stop() has finished. The reference is used again after the suspension, so
  // the caller must keep the object alive until the task ends.
  co_await live.stop();
  live.dispose();
}

void SessionKit::closeTransport(DirectTransport& transport) { transport.close(); }

QCoro::Task<> SessionKit::stopTunnel(TunnelSession& tunnel) { return tunnel.stop(); }

}  // namespace pellix::screens
