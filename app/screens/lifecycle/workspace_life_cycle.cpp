/*
 * Ties an open workspace to the push client, the desktop alerts, the life cycle and the network.
 * The constructor installs the hooks and the destructor takes them back. Pauses and network
 * changes both end in reconnect(), the first through lifeChanged() and the second through a
 * debounce timer. _vpnSettingsOpen holds back reconnects, push opening and alert suppression while
 * the VPN page is up. Coroutines and stored callbacks hold a QPointer to this object and test it
 * again whenever they continue, since the workspace may have closed in between.
 */
#include "workspace_life_cycle.h"

#include "core/awg_tunnel.h"
#include "core/desktop_alerts.h"
#include "core/detach.h"
#include "core/live_chats.h"
#include "connection/connection_page.h"
#include "core/push_client.h"

#include <algorithm>
#include <exception>

namespace pellix::screens {

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

}  // namespace

QtReconnectTimer::QtReconnectTimer() {
  _timer.setSingleShot(true);
  QObject::connect(&_timer, &QTimer::timeout, [this] {
    // The callback is moved out before it runs, so it can call start() again without its new
    // callback being cleared afterwards.
    if (auto fire = std::exchange(_fire, {})) fire();
  });
}

void QtReconnectTimer::start(std::chrono::milliseconds delay, std::function<void()> fire) {
  _fire = std::move(fire);
  // Starting a running QTimer restarts it, so the new delay and callback replace the pending ones.
  _timer.start(delay);
}

void QtReconnectTimer::cancel() {
  _timer.stop();
  _fire = {};
}

QString WorkspaceLifeCycle::signatureOf(QStringList results) {
  // Sorted so that order does not matter: {"wifi", "online"} and {"online", "wifi"} both give
  // "online,wifi".
  results.sort();
  return results.join(u(","));
}

WorkspaceLifeCycle::WorkspaceLifeCycle(LifeCycleSetup setup)
    : QObject(setup.workspace),
      _workspace(setup.workspace),
      _push(setup.push),
      _navigator(setup.navigator),
      _life(setup.life),
      _connectivity(setup.connectivity),
      _below(setup.below),
      _timer(std::move(setup.timer)),
      _preferences(setup.preferences),
      _openVpn(std::move(setup.openVpn)) {
  if (!_timer) _timer = std::make_unique<QtReconnectTimer>();
  if (_life) connect(_life, &LifeCycle::stateChanged, this, [this] { lifeChanged(_life->state()); });
  AwgTunnel* tunnel = _workspace->tunnel();
  if (tunnel && _connectivity) {
    _connectivity->start();
    connect(_connectivity, &Connectivity::changed, this, &WorkspaceLifeCycle::_networkChanged);
    // The baseline for the first change, read after start() has taken its reading. With no
    // baseline, _networkChanged() would only record the first change and not reconnect.
    if (!_signature) _signature = signatureOf(_connectivity->results());
  }
  connect(_workspace, &Workspace::sessionExpired, this, &WorkspaceLifeCycle::_expired);
  connect(_workspace, &Workspace::vpnSettingsRequested, this, [this] { detach(vpnSettings()); });
  LiveChats* live = _workspace->live();
  if (live && live->alerts())
    live->alerts()->setSuppressAlert([this](const nlohmann::json& message) { return suppressAlert(message); });
  // The workspace runs the event-queue loop itself (once, when it is made).
  if (_push) {
    // Installed before start(), so the hook is in place for anything the client reports while
    // starting.
    _push->setOpenHook([this] { openPush(); });
    detach(_push->start());
  }
}

WorkspaceLifeCycle::~WorkspaceLifeCycle() {
  // The timer, the open hook and the suppress predicate can all call back into this object, so
  // each is cancelled or cleared here. The workspace may already be gone, hence the null test on
  // the way to its alerts.
  _timer->cancel();
  if (_push) _push->setOpenHook({});
  LiveChats* live = _workspace ? _workspace->live() : nullptr;
  if (live && live->alerts()) {
    live->alerts()->setSuppressAlert({});
    live->alerts()->stop();
  }
}

bool WorkspaceLifeCycle::_shown() const { return _workspace && _workspace->shown(); }

// True when the workspace is anywhere in the navigator's stack, even under other pages; _top()
// asks for the topmost place. With no navigator, being shown is enough for both.
bool WorkspaceLifeCycle::_active() const {
  if (!_shown()) return false;
  if (!_navigator) return true;
  for (int row = 0; row < _navigator->rowCount(); ++row) {
    auto* route =
        qobject_cast<NavRoute*>(_navigator->data(_navigator->index(row), Navigator::RouteRole).value<QObject*>());
    if (route && route->model() == _workspace) return true;
  }
  return false;
}

bool WorkspaceLifeCycle::_top() const {
  if (!_shown()) return false;
  return !_navigator || _navigator->isTop(_workspace);
}

// Callers check _active() first: the loop stops at the workspace's row, and if that row were
// absent it would collect every page down to row 0. With rows home, workspace, A, B it closes B,
// then A.
void WorkspaceLifeCycle::_popAbove() {
  if (!_navigator) return;
  // The pages above, topmost first; the navigator closes them in that order
  // (its closes are queued, so each page is asked once).
  QList<QPointer<RouteModel>> above;
  for (int row = _navigator->rowCount() - 1; row >= 0; --row) {
    auto* route =
        qobject_cast<NavRoute*>(_navigator->data(_navigator->index(row), Navigator::RouteRole).value<QObject*>());
    if (!route) continue;
    if (route->model() == _workspace) break;
    above.push_back(route->model());
  }
  // The pointers are guarded because closing one page may delete another that is still in the
  // list.
  for (const QPointer<RouteModel>& model : above)
    if (model) Q_EMIT model->closeRequested({}, false);
}

void WorkspaceLifeCycle::_notice(const QString& text, QString action, std::function<void()> onAction) {
  SnackBars* notices = _workspace->notices();
  notices->dismiss();
  notices->show(SnackBars::Notice{text, 4000, std::move(action), std::move(onAction)}, true);
}

void WorkspaceLifeCycle::openPush() {
  // Needs the workspace in the stack and no VPN page open. The callbacks may run later, so they
  // repeat the checks they depend on.
  if (!_push || !_active() || _vpnSettingsOpen) return;
  PushClient::OpenCallbacks callbacks;
  QPointer<WorkspaceLifeCycle> self(this);
  callbacks.onChat = [self](ConversationPtr chat, qint64 messageId) {
    if (!self || !self->_active()) return;
    self->_popAbove();
    self->_workspace->selectTab(Workspace::Tab::Chats);
    self->_workspace->open(std::move(chat), messageId);
  };
  callbacks.onTest = [self] {
    if (self && self->_shown()) self->_notice(u("Тестовое уведомление получено на устройстве."));
  };
  callbacks.onRetry = [self] {
    if (!self || !self->_shown()) return;
    const QString text =
        self->_workspace->tunnel() ? u("Проверьте подключение в настройках VPN.") : u("Нет связи с сервером.");
    // Retry goes through openPush() again, so its conditions are tested afresh at the moment of
    // the click.
    self->_notice(text, u("Повторить"), [self] {
      if (self) self->openPush();
    });
  };
  callbacks.onMessage = [self](QString text) {
    if (!self || !self->_active()) return;
    self->_popAbove();
    self->_workspace->deselect();
    self->_workspace->selectTab(Workspace::Tab::Inbox);
    self->_notice(text);
  };
  detach(_push->open(std::move(callbacks)));
}

// Returns true only when every condition shows that the conversation is in view; a missing hub,
// chat or destination gives false, so the alert appears.
bool WorkspaceLifeCycle::suppressAlert(const nlohmann::json& message) const {
  if (!_shown() || _vpnSettingsOpen || !_top()) return false;
  if (_life && _life->state() != LifeState::Resumed) return false;
  LiveChats* live = _workspace->live();
  if (!live || live->focusedMessageId()) return false;
  if (!_workspace->threadVisible()) return false;
  const ConversationPtr& chat = _workspace->selected();
  if (!chat || !chat->destination) return false;
  return chat->destination->matchesMessage(message, live->history().ownUserId());
}

void WorkspaceLifeCycle::lifeChanged(LifeState state) {
  AwgTunnel* tunnel = _workspace ? _workspace->tunnel() : nullptr;
  // Without a tunnel the push client can resume at once. With one, reconnect() resumes it after
  // the tunnel is verified.
  if (state == LifeState::Resumed && !tunnel && _push) detach(_push->resume());
  if (!tunnel || _vpnSettingsOpen) return;
  LiveChats* live = _workspace->live();
  // Hidden in the tray is not a pause while desktop alerts run.
  if (state == LifeState::Hidden && live && live->alerts()) return;
  // Inactive matches neither branch, so Paused, Inactive, Resumed still reconnects: _wasPaused
  // stays set until Resumed clears it.
  if (state == LifeState::Paused || state == LifeState::Hidden) {
    _wasPaused = true;
  } else if (state == LifeState::Resumed && _wasPaused) {
    _wasPaused = false;
    detach(reconnect());
  }
}

QCoro::Task<> WorkspaceLifeCycle::reconnect() {
  QPointer<WorkspaceLifeCycle> self(this);
  QPointer<AwgTunnel> tunnel = _workspace ? _workspace->tunnel() : nullptr;
  // A tunnel that is already changing is left alone, so this does not start a second check on top
  // of it.
  if (!tunnel || tunnel->changing() || !_shown()) co_return;
  try {
    co_await tunnel->check();
  } catch (...) {
    // The tunnel keeps the failure for the VPN line.
  }
  // The outcome is read from verified(), not from the exception. Everything is tested again
  // because the workspace or the tunnel may have gone during the wait.
  if (!self || !self->_shown() || !tunnel || !tunnel->verified()) co_return;
  QPointer<LiveChats> live = self->_workspace->live();
  if (live) co_await detach(live->refreshAll());
  if (!self || !self->_shown()) co_return;
  QPointer<PushClient> push = self->_push;
  if (push) co_await detach(push->resume());
}

QString WorkspaceLifeCycle::authority(const QUrl& realm) {
  // 443 is the value port() returns when the URL names none, so such a realm gives the host alone,
  // while port 8443 gives the host followed by ":8443".
  const int port = realm.port(443);
  return port == 443 ? realm.host() : realm.host() + u(":") + QString::number(port);
}

QCoro::Task<> WorkspaceLifeCycle::vpnSettings() {
  if (!_workspace || !_workspace->tunnel() || _vpnSettingsOpen || !_openVpn) co_return;
  QPointer<WorkspaceLifeCycle> self(this);
  // Set before the wait, so a second request returns at once instead of opening another page.
  _vpnSettingsOpen = true;
  std::optional<VpnResult> answer;
  try {
    answer = co_await _openVpn();
  } catch (...) {
  }
  // Must come before any member is touched, since this object may have been destroyed while the
  // page was open.
  if (!self) co_return;
  _vpnSettingsOpen = false;
  if (!_shown()) co_return;
  if (answer == VpnResult::removed) {
    if (_preferences) {
      _preferences->remove(u("vpn.realm"));
      _preferences->remove(u("privacy.tunnel.v1"));
    }
    if (_shown()) _workspace->close(authority(_workspace->realm()));
    co_return;
  }
  // The profile was kept, so the data is refreshed and push resumed as at the end of reconnect(),
  // but without another tunnel check.
  QPointer<AwgTunnel> tunnel = _workspace->tunnel();
  if (!tunnel || !tunnel->verified()) co_return;
  QPointer<LiveChats> live = _workspace->live();
  if (live) co_await detach(live->refreshAll());
  if (!self || !self->_shown()) co_return;
  QPointer<PushClient> push = self->_push;
  if (push) co_await detach(push->resume());
}

void WorkspaceLifeCycle::_networkChanged() {
  const std::optional<QString> before = _signature;
  // Updated even when the next line returns, so a change seen while the VPN page is open becomes
  // the new baseline and causes no reconnect later.
  _signature = signatureOf(_connectivity->results());
  if (!before || *before == *_signature || _vpnSettingsOpen || !_shown()) return;
  _timer->cancel();
  QPointer<WorkspaceLifeCycle> self(this);
  // Each change restarts the wait: changes at 0 and 400 ms give one reconnect at about 1050 ms.
  _timer->start(kDebounce, [self] {
    // Conditions may have changed during the delay. After a pause the reconnect is left to
    // lifeChanged(), which runs it on Resumed.
    if (self && self->_shown() && !self->_vpnSettingsOpen && !self->_wasPaused) detach(self->reconnect());
  });
}

void WorkspaceLifeCycle::_expired() {
  // An expired session must not be followed by a reconnect that was still waiting.
  _timer->cancel();
  QPointer<SnackBars> below = _below;
  // By default the page under every route: the connection page.
  if (!below && _navigator && _navigator->rowCount() > 0) {
    // Row 0 is the bottom route. If its model is not a ConnectionPage, `below` stays null and no
    // notice is shown.
    auto* home =
        qobject_cast<NavRoute*>(_navigator->data(_navigator->index(0), Navigator::RouteRole).value<QObject*>());
    if (auto* page = home ? qobject_cast<ConnectionPage*>(home->model()) : nullptr) below = page->notices();
  }
  if (below) below->show(SnackBars::Notice{expiredNotice(), 4000, {}, {}}, true);
}

}  // namespace pellix::screens
