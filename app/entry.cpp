// The app module's exported entry: the host calls it once, on the UI
// thread, with its Qt Quick engine and the app's end of the messenger.
#include "app_root.h"
#include "engine/app_entry.h"

#include <QStringList>

#include <type_traits>

// The workspace is a library of its own; until it is in the build, a
// placeholder page stands in for it.
#ifdef PELLIX_HAS_WORKSPACE
#include "vpn/awg_tunnel_screens.h"
#include "workspace.h"
#endif
#if defined(PELLIX_HAS_WORKSPACE) && defined(PELLIX_HAS_LIFECYCLE)
#include "vpn/vpn_page.h"
#include "workspace_life_cycle.h"
#endif

namespace {

#ifdef PELLIX_HAS_WORKSPACE
// The workspace takes the tunnel session as the composition root holds it,
// or the tunnel itself.
template <typename Field>
Field tunnelOf(pellix::screens::Attempt& attempt) {
  if constexpr (std::is_convertible_v<pellix::screens::TunnelSession*, Field>) {
    return attempt.tunnel.get();
  } else {
    auto* awg = dynamic_cast<pellix::screens::AwgSession*>(attempt.tunnel.get());
    return awg ? awg->tunnel().get() : nullptr;
  }
}
#endif

#if defined(PELLIX_HAS_WORKSPACE) && defined(PELLIX_HAS_LIFECYCLE)
// The VPN page opened from inside the workspace. A coroutine of its own, with
// its inputs by value, so nothing it uses lives in a lambda's captures.
QCoro::Task<std::optional<pellix::screens::VpnResult>> openVpnFromWorkspace(
    QPointer<pellix::screens::Navigator> nav, std::weak_ptr<pellix::AwgTunnel> weak) {
  std::shared_ptr<pellix::AwgTunnel> held = weak.lock();
  if (!nav || !held) co_return std::nullopt;
  co_return co_await pellix::screens::openVpnPage(*nav, std::move(held), true);
}
#endif

void extend(pellix::screens::AppRoot& root) {
#ifdef PELLIX_HAS_WORKSPACE
  using namespace pellix::screens;
  root.navigator()->define(QStringLiteral("workspace"), workspacePageUrl());
  AppAppearance* appearance = root.appearance();
  LifeCycle* life = root.lifeCycle();
  Connectivity* connectivity = root.connectivity();
  pellix::engine::Messenger* messenger = root.kit().messenger();
  root.kit().setWorkspaceFactory([appearance, life, connectivity, messenger](
                                     Attempt& attempt, QSettings& preferences, Navigator& navigator) {
    WorkspaceSetup setup;
    setup.realm = attempt.session && attempt.session->realm() ? attempt.session->realm()->origin : attempt.uri;
    setup.preferences = &preferences;
    setup.navigator = &navigator;
    setup.appearance = appearance;
    setup.life = life;
    setup.live = attempt.live.get();
    setup.push = attempt.push.get();
    setup.tunnel = tunnelOf<decltype(WorkspaceSetup::tunnel)>(attempt);
    setup.messenger = messenger;  // the demo documents' PDF pages
    auto* workspace = new Workspace(setup);
#ifdef PELLIX_HAS_LIFECYCLE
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
#else
    Q_UNUSED(life);
    Q_UNUSED(connectivity);
#endif
    return static_cast<RouteModel*>(workspace);
  });
#else
  Q_UNUSED(root);
#endif
}

}  // namespace

extern "C" PELLIX_APP_EXPORT int pellixAppMain(const PellixAppStart* start) {
  if (!start || start->abi != PELLIX_APP_ABI || !start->engine) return 1;
  QStringList arguments;
  for (int i = 0; i < start->argc; ++i) arguments.push_back(QString::fromUtf8(start->argv[i]));
  try {
    return pellix::screens::startApp(*start->engine, start->messenger, arguments, extend);
  } catch (...) {
    return 1;
  }
}
