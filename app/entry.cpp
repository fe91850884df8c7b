// The app module's exported entry: the host calls it once, on the UI
// thread, with its Qt Quick engine and the app's end of the messenger.
#include "app_root.h"
#include "engine/app_entry.h"
#include "vpn/awg_tunnel_screens.h"
#include "vpn/vpn_page.h"
#include "workspace.h"
#include "workspace_life_cycle.h"

#include <QStringList>

namespace {

using namespace pellix::screens;

// The VPN page opened from inside the workspace. A coroutine of its own, with
// its inputs by value, so nothing it uses lives in a lambda's captures.
QCoro::Task<std::optional<VpnResult>> openVpnFromWorkspace(QPointer<Navigator> nav,
                                                           std::weak_ptr<pellix::AwgTunnel> weak) {
  std::shared_ptr<pellix::AwgTunnel> held = weak.lock();
  if (!nav || !held) co_return std::nullopt;
  co_return co_await openVpnPage(*nav, std::move(held), true);
}

// The tunnel of an attempt on the tunnel route, or none.
pellix::AwgTunnel* tunnelOf(Attempt& attempt) {
  auto* awg = dynamic_cast<AwgSession*>(attempt.tunnel.get());
  return awg ? awg->tunnel().get() : nullptr;
}

void extend(AppRoot& root) {
  root.navigator()->define(QStringLiteral("workspace"), workspacePageUrl());
  AppAppearance* appearance = root.appearance();
  LifeCycle* life = root.lifeCycle();
  Connectivity* connectivity = root.connectivity();
  pellix::engine::Messenger* messenger = root.kit().messenger();
  root.kit().setWorkspaceFactory(
      [appearance, life, connectivity, messenger](Attempt& attempt, QSettings& preferences, Navigator& navigator) {
        WorkspaceSetup setup;
        setup.realm = attempt.session && attempt.session->realm() ? attempt.session->realm()->origin : attempt.uri;
        setup.preferences = &preferences;
        setup.navigator = &navigator;
        setup.appearance = appearance;
        setup.life = life;
        setup.live = attempt.live.get();
        setup.push = attempt.push.get();
        setup.tunnel = tunnelOf(attempt);
        setup.messenger = messenger;  // the demo documents' PDF pages
        auto* workspace = new Workspace(setup);
        // Ends with the workspace (its child).
        LifeCycleSetup hooks;
        hooks.workspace = workspace;
        hooks.push = setup.push;
        hooks.navigator = &navigator;
        hooks.life = life;
        hooks.connectivity = connectivity;
        hooks.preferences = &preferences;
        if (pellix::AwgTunnel* tunnel = setup.tunnel) {
          hooks.openVpn = [nav = QPointer<Navigator>(&navigator), weak = tunnel->weak_from_this()] {
            return openVpnFromWorkspace(nav, weak);
          };
        }
        new WorkspaceLifeCycle(std::move(hooks));
        return static_cast<RouteModel*>(workspace);
      });
}

}  // namespace

extern "C" PELLIX_APP_EXPORT int pellixAppMain(const PellixAppStart* start) {
  if (!start || start->abi != PELLIX_APP_ABI || !start->engine) return 1;
  QStringList arguments;
  for (int i = 0; i < start->argc; ++i) arguments.push_back(QString::fromUtf8(start->argv[i]));
  try {
    return startApp(*start->engine, start->messenger, arguments, extend);
  } catch (...) {
    return 1;
  }
}
