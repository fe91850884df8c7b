// What keeps a signed-in workspace going while it is open: the push client
// started with its open hook, the desktop alerts' suppress predicate, the
// tunnel brought back after a pause or a change of the network, a clicked
// alert opened at its message, and the notice of an expired session.
//
// Tunnel route only:
//   running --paused/hidden--> wasPaused --resumed--> reconnect
//   running --network change--> 650 ms --> reconnect (unless paused or VPN page open)
#pragma once

#include "connectivity.h"
#include "life_cycle.h"
#include "navigator.h"
#include "snack_bars.h"
#include "tunnel_screens.h"
#include "workspace.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellix {
class PushClient;
}

namespace pellix::screens {

// The pending debounced reconnect; tests fire it by hand.
class ReconnectTimer {
 public:
  virtual ~ReconnectTimer() = default;
  // Replaces any pending run.
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

class QtReconnectTimer : public ReconnectTimer {
 public:
  QtReconnectTimer();
  void start(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancel() override;

 private:
  QTimer _timer;
  std::function<void()> _fire;
};

// Pushes the VPN page for the workspace's tunnel and waits for its answer.
using VpnOpener = std::function<QCoro::Task<std::optional<VpnResult>>()>;

struct LifeCycleSetup {
  Workspace* workspace = nullptr;         // required; its hub, tunnel and realm are used
  PushClient* push = nullptr;             // none in the demonstration mode
  Navigator* navigator = nullptr;         // null: the workspace counts as the top route
  LifeCycle* life = nullptr;              // null: always resumed
  Connectivity* connectivity = nullptr;   // watched on the tunnel route only
  SnackBars* below = nullptr;             // shows the expired notice; null: the connection page's
  std::unique_ptr<ReconnectTimer> timer;  // null: a QTimer
  QSettings* preferences = nullptr;       // loses the tunnel's records on a removed profile
  VpnOpener openVpn;                      // empty: no tunnel, so no VPN page
};

class WorkspaceLifeCycle : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDebounce{650};

  // Starts the push client and installs the hooks; the workspace itself
  // runs the event-queue loop. Owned by (and ends with) the workspace.
  explicit WorkspaceLifeCycle(LifeCycleSetup setup);
  ~WorkspaceLifeCycle() override;

  // The push client's open hook.
  void openPush();
  // True: the message's conversation is on screen, no desktop alert.
  bool suppressAlert(const nlohmann::json& message) const;
  // Re-opens the tunnel and refreshes the data.
  QCoro::Task<> reconnect();
  void lifeChanged(LifeState state);
  // The VPN page from the workspace (the VPN line, the settings row); a
  // removed profile closes the workspace like a sign-out.
  QCoro::Task<> vpnSettings();
  bool vpnSettingsOpen() const { return _vpnSettingsOpen; }
  // The realm's authority: host, and ":port" when it is not 443.
  static QString authority(const QUrl& realm);
  // The VPN page opened from the workspace blocks reconnects, the open hook
  // and the suppression until it closes.
  void setVpnSettingsOpen(bool open) { _vpnSettingsOpen = open; }

  bool wasPaused() const { return _wasPaused; }
  const std::optional<QString>& signature() const { return _signature; }
  static QString signatureOf(QStringList results);

 private:
  bool _shown() const;
  bool _active() const;
  bool _top() const;
  void _popAbove();
  void _notice(const QString& text, QString action = {}, std::function<void()> onAction = {});
  void _networkChanged();
  void _expired();

  QPointer<Workspace> _workspace;
  QPointer<PushClient> _push;
  QPointer<Navigator> _navigator;
  QPointer<LifeCycle> _life;
  QPointer<Connectivity> _connectivity;
  QPointer<SnackBars> _below;
  std::unique_ptr<ReconnectTimer> _timer;
  QPointer<QSettings> _preferences;
  VpnOpener _openVpn;
  bool _wasPaused = false;
  bool _vpnSettingsOpen = false;
  std::optional<QString> _signature;
};

}  // namespace pellix::screens
