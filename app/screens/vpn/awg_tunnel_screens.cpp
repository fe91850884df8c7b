/*
 * Connects the generic tunnel interface of the connection page to the AmneziaWG screens. create
 * wraps a tunnel in an AwgSession, and the later calls cast back to that type to reach the tunnel
 * inside. The dialog and page calls register their routes first, so the navigator needs no earlier
 * setup.
 */
#include "awg_tunnel_screens.h"

#include "app_root.h"
#include "privacy_page.h"
#include "vpn_page.h"
#include "vpn_texts.h"

namespace pellix::screens {

// Can be called repeatedly: a name that is already defined keeps its view.
void defineTunnelRoutes(Navigator& navigator) {
  if (!navigator.defined(QStringLiteral("vpn")))
    navigator.define(QStringLiteral("vpn"), screenUrl(QStringLiteral("vpn/qml/VpnView.qml")));
  if (!navigator.defined(QStringLiteral("privacy")))
    navigator.define(QStringLiteral("privacy"), screenUrl(QStringLiteral("privacy/qml/PrivacyView.qml")));
  if (!navigator.defined(QStringLiteral("tunnelConsent")))
    navigator.define(QStringLiteral("tunnelConsent"), screenUrl(QStringLiteral("privacy/qml/ConsentDialog.qml")), true);
}

namespace {

// The page's answer for a tunnel session that is not ours: nothing.
QCoro::Task<std::optional<VpnResult>> noVpnPage() { co_return std::nullopt; }

}  // namespace

AwgTunnelScreens::AwgTunnelScreens(SecureStore& store, std::shared_ptr<AwgNative> native)
    : _store(&store), _native(std::move(native)) {}

std::shared_ptr<TunnelSession> AwgTunnelScreens::create(QUrl uri) {
  // The store is held by pointer and must outlive this object; the native part is shared by all
  // tunnels made here.
  return std::make_shared<AwgSession>(AwgTunnel::create(std::move(uri), *_store, _native));
}

QCoro::Task<bool> AwgTunnelScreens::confirm(Navigator& navigator, QUrl uri) {
  defineTunnelRoutes(navigator);
  return confirmTunnel(navigator, std::move(uri));
}

QCoro::Task<std::optional<VpnResult>> AwgTunnelScreens::openVpnPage(Navigator& navigator,
                                                                    std::shared_ptr<TunnelSession> tunnel) {
  defineTunnelRoutes(navigator);
  // The cast also yields null for an empty pointer, which then ends as "no answer".
  const auto* session = dynamic_cast<const AwgSession*>(tunnel.get());
  if (!session) return noVpnPage();
  return screens::openVpnPage(navigator, session->tunnel(), false);
}

QString AwgTunnelScreens::connectionIssue(Fault fault, const TunnelSession& tunnel) {
  const auto* session = dynamic_cast<const AwgSession*>(&tunnel);
  // A foreign session type has no attempts to report, so only the fault is worded.
  return session ? vpnConnectionIssue(fault, session->tunnel()->attempts()) : vpnIssue(fault);
}

}  // namespace pellix::screens
