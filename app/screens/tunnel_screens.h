// What the connection page needs from the tunnel route: the realm's tunnel
// session and the screens that set it up (consent, VPN page) and word its
// failures. Filled in by the tunnel screens; without them the tunnel route
// ends each attempt with a failure text.
#pragma once

#include "core/fault.h"
#include "core/tunnel_route.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace pellix::screens {

class Navigator;

// The tunnel session of one realm, as the composition root drives it.
class TunnelSession : public TunnelRoute {
 public:
  // Closes the tunnel and waits for its requests to end. Idempotent.
  virtual QCoro::Task<> stop() = 0;
};

// What the VPN page answers when it closes itself.
enum class VpnResult { connected, removed };

class TunnelScreens {
 public:
  virtual ~TunnelScreens() = default;

  // A new tunnel session for the realm `uri`.
  virtual std::shared_ptr<TunnelSession> create(QUrl uri) = 0;

  // The consent dialog: true only when the user agreed.
  virtual QCoro::Task<bool> confirm(Navigator& navigator, QUrl uri) = 0;

  // The VPN page opened by the connection page (`fromWorkspace` false);
  // nothing when it was left without an answer.
  virtual QCoro::Task<std::optional<VpnResult>> openVpnPage(Navigator& navigator,
                                                            std::shared_ptr<TunnelSession> tunnel) = 0;

  // The text of a failed connection on the tunnel route, with the tunnel's
  // gateway attempts.
  virtual QString connectionIssue(Fault fault, const TunnelSession& tunnel) = 0;
};

}  // namespace pellix::screens
