// The session objects of one connection attempt and the kit that makes and
// disposes them. The connection page is the composition root: it builds the
// objects in a fixed order through the kit and tears them down in reverse;
// tests replace single steps of the kit to watch the order or to script a
// route.
#pragma once

#include "core/desktop_alerts.h"
#include "core/direct_transport.h"
#include "core/live_chats.h"
#include "core/push_client.h"
#include "core/route_gate.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "core/session_types.h"
#include "navigator.h"
#include "tunnel_screens.h"

#include <QSettings>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace pellix::engine {
class Messenger;
}

namespace pellix::screens {

// The objects of one attempt, owned by the connection page for that attempt.
struct Attempt {
  QUrl uri;
  RouteMode mode = RouteMode::direct;
  bool real = true;
  bool resume = false;
  std::shared_ptr<TunnelSession> tunnel;
  std::shared_ptr<DirectTransport> transport;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<DesktopAlerts> alerts;
  std::unique_ptr<LiveChats> live;
  std::unique_ptr<PushClient> push;
};

class SessionKit {
 public:
  // `tunnels` may be null (no tunnel route); `messenger` may
  // be null (no host, so no desktop alerts).
  SessionKit(QSettings& preferences, SecureStore& store, TunnelScreens* tunnels, engine::Messenger* messenger);
  virtual ~SessionKit() = default;

  QSettings& preferences() const { return *_preferences; }
  SecureStore& store() const { return *_store; }
  TunnelScreens* tunnels() const { return _tunnels; }
  // The host program's channels (null without a host): alerts, push, PDF pages.
  engine::Messenger* messenger() const { return _messenger; }

  // Build steps, in the order the connection page calls them.
  virtual std::shared_ptr<TunnelSession> makeTunnel(const QUrl& uri);
  virtual std::shared_ptr<DirectTransport> makeTransport(const QUrl& uri);
  virtual RouteGate makeGate(const Attempt& attempt);
  virtual std::unique_ptr<ZulipSession> makeSession(RouteGate gate);
  virtual QCoro::Task<std::unique_ptr<DesktopAlerts>> makeAlerts(ZulipSession& session);
  virtual std::unique_ptr<LiveChats> makeLive(ZulipSession& session, DesktopAlerts* alerts);
  // The push client of the hub, over the host's push channel when there is one.
  virtual std::unique_ptr<PushClient> makePush(LiveChats& live);

  // The stored credential (the secure store).
  virtual QCoro::Task<bool> restore(ZulipSession& session);
  virtual QCoro::Task<> save(ZulipSession& session);
  virtual QCoro::Task<> forget(QUrl origin, RouteMode mode);

  // The workspace route's model for an attempt that reached it, made by the
  // factory the app module installs (the workspace library's page).
  using WorkspaceFactory = std::function<RouteModel*(Attempt& attempt, QSettings& preferences, Navigator& navigator)>;
  void setWorkspaceFactory(WorkspaceFactory factory) { _workspace = std::move(factory); }
  RouteModel* makeWorkspace(Attempt& attempt, Navigator& navigator);

  // Tear-down steps, in the order the connection page calls them.
  virtual void clearSession(ZulipSession& session);
  virtual void disposePush(PushClient& push);
  virtual QCoro::Task<> stopLive(LiveChats& live);
  virtual void closeTransport(DirectTransport& transport);
  virtual QCoro::Task<> stopTunnel(TunnelSession& tunnel);

 private:
  QSettings* _preferences;
  SecureStore* _store;
  TunnelScreens* _tunnels;
  engine::Messenger* _messenger;
  WorkspaceFactory _workspace;
};

// The kit was given no tunnel screens, so it has no tunnel route.
class NoTunnelRoute : public std::exception {
 public:
  const char* what() const noexcept override { return "no tunnel route"; }
};

// host, and ":" with the port when it is not 443.
QString authorityOf(const QUrl& uri);
// "https://host[:port]".
QString originText(const QUrl& uri);

}  // namespace pellix::screens
