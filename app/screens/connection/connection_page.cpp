/*
 * Runs one connection attempt at a time, from the typed address to an open workspace and back to
 * an idle page. submit hands over to _submit, which raises _busy, builds the Attempt, awaits
 * _connect, gives a failure to _failed and awaits _teardown before _busy drops. Page members hold
 * what the user sees, the shared Attempt holds the session objects, and QSettings carries address,
 * route and consent between runs. Coroutines can outlive the page, so they keep the kit and
 * attempt by shared_ptr and test the page through a QPointer after a suspension. Setters change
 * members first and then call _emit, which signals the differences.
 */
#include "connection_page.h"

#include "core/address.h"
#include "core/local_lab.h"
#include "friendly_fault.h"
#include "lifecycle/life_cycle.h"
#include "signin/sign_in_page.h"

#include <QPointer>
#include <QTimer>

namespace pellix::screens {

namespace {

const QString kFormatMessage = QString::fromUtf8("Укажите домен или HTTPS без пути, логина и параметров.");

bool isOneOf(Fault f, std::initializer_list<Fault> set) { return std::find(set.begin(), set.end(), f) != set.end(); }

// False both for a deleted page and for one that exists but is no longer shown. The null test has
// to come first.
bool alive(const QPointer<ConnectionPage>& page) { return page && page->shown(); }

// The remembered sign-in, when it can be read; any failure but a Fault means
// signing in again.
QCoro::Task<bool> restoreRemembered(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt) {
  try {
    const bool restored = co_await kit->restore(*attempt->session);
    co_return restored;
  } catch (Fault) {
    // A Fault must reach _failed, which can show it and schedule a retry. Turned into false, a
    // brief network failure would make _signInReal clear lab.resume and ask for a new sign-in.
    throw;
  } catch (...) {
    co_return false;  // an unreadable record or a store failure
  }
}

// The live data of a signed-in session: alerts, the hub and push. false when
// the page went away meanwhile.
QCoro::Task<bool> startLive(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt,
                            QPointer<ConnectionPage> self) {
  // The order is fixed: makeLive takes a raw pointer to the alerts, and makePush takes the live
  // data. _teardown releases them the other way round.
  attempt->alerts = co_await kit->makeAlerts(*attempt->session);
  if (!alive(self)) co_return false;
  attempt->live = kit->makeLive(*attempt->session, attempt->alerts.get());
  attempt->push = kit->makePush(*attempt->live);
  co_return true;
}

}  // namespace

QString demoFirstName() { return QString::fromUtf8("Алекс"); }

// _kit has to stay declared before _prefs in the class. Members initialize in declaration order,
// and _prefs reads from _kit because the parameter has been moved from by then.
ConnectionPage::ConnectionPage(std::shared_ptr<SessionKit> kit, Navigator& navigator, LifeCycle* life,
                               std::unique_ptr<RetryTimer> timer, QObject* parent)
    : RouteModel(parent),
      _kit(std::move(kit)),
      _navigator(&navigator),
      _prefs(&_kit->preferences()),
      _timer(timer ? std::move(timer) : std::make_unique<QtRetryTimer>()),
      _notices(new SnackBars(this)) {
  // Start-up, in order: life cycle, route, demo mode, the field's first text.
  if (life) connect(life, &LifeCycle::resumed, this, &ConnectionPage::_onResumed);
  _viaVpn = _prefBool("via.vpn");
  const std::optional<QString> labServer = _prefText("lab.server");
  // Demo mode comes back only on the direct route and only for one of the two lab hosts. With
  // via.vpn true, a stored connection.demo is ignored.
  _demo = !_viaVpn && _prefBool("connection.demo") && labServer &&
          (*labServer == LocalLab::hostA() || *labServer == LocalLab::hostB());
  // The stored server fills the field only if demo mode, a remembered sign-in or a stored tunnel
  // profile goes with it; otherwise the field starts empty.
  if (_demo || _prefBool("lab.resume") || (_viaVpn && _prefText("vpn.realm"))) _address = labServer.value_or(QString());
  // Taking the snapshot here keeps the first _emit from signalling start values as changes. The
  // order must match the fields of Signalled.
  _signalled = {_address, _viaVpn, _demo, _busy, _retrying, _error};
}

ConnectionPage::~ConnectionPage() {
  _stopRetry();
  if (_attempt) {
    // The attempt's coroutine finishes the teardown; here nothing may keep running.
    if (_attempt->session) _attempt->session->clear();
    if (_attempt->transport) _attempt->transport->close();
    if (_attempt->tunnel) {
      // The tunnel is passed as a parameter so that the coroutine frame holds its own reference. A
      // captured one would die with the temporary lambda while stop() is still suspended.
      [](std::shared_ptr<TunnelSession> tunnel) -> QCoro::Task<> { co_await tunnel->stop(); }(_attempt->tunnel);
    }
  }
}

void ConnectionPage::_emit() {
  Signalled now{_address, _viaVpn, _demo, _busy, _retrying, _error};
  // The snapshot is replaced before any signal goes out, so a slot that calls back into _emit
  // compares against the new values. Example: typing over an error outside demo mode gives
  // addressChanged, attemptChanged and changed, but no routeChanged.
  const Signalled was = std::exchange(_signalled, now);
  if (now.address != was.address) Q_EMIT addressChanged();
  if (now.viaVpn != was.viaVpn || now.demo != was.demo) Q_EMIT routeChanged();
  if (now.busy != was.busy || now.retrying != was.retrying || now.error != was.error) Q_EMIT attemptChanged();
  // Sent even when the snapshot is equal, because storedVpn and mainText also depend on
  // preferences that it does not hold.
  Q_EMIT changed();
}

bool ConnectionPage::_prefBool(const char* key) const {
  const QVariant v = _prefs->value(QLatin1String(key));
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // QSettings backends that store text, such as INI files, give a bool back as a string. A missing
  // key, or any text other than exactly "true", counts as false.
  return v.typeId() == QMetaType::QString && v.toString() == u"true";
}

std::optional<QString> ConnectionPage::_prefText(const char* key) const {
  const QVariant v = _prefs->value(QLatin1String(key));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

QString ConnectionPage::fieldError() const {
  // An empty field is not a format error, so the last attempt's error can still show there.
  if (!_address.isEmpty() && !serverAddress(_address)) return kFormatMessage;
  return error();
}

bool ConnectionPage::storedVpn() const {
  const auto uri = serverAddress(_address);
  // vpn.realm holds a single origin, so editing the address to another server makes this false at
  // once. A missing preference never equals an origin.
  return uri && _prefText("vpn.realm") == originText(*uri);
}

// An unattended attempt needs something stored to work with: a tunnel profile for this address, or
// a remembered sign-in on the direct route.
bool ConnectionPage::canRetry() const { return _viaVpn ? storedVpn() : _prefBool("lab.resume"); }

bool ConnectionPage::canSubmit() const { return !_busy && serverAddress(_address).has_value(); }

QString ConnectionPage::mainText() const {
  if (_busy) return QString::fromUtf8("Подключение…");
  if (_viaVpn) return storedVpn() ? QString::fromUtf8("Подключиться") : QString::fromUtf8("Настроить VPN");
  return _error ? QString::fromUtf8("Повторить") : QString::fromUtf8("Продолжить");
}

QString ConnectionPage::routeLine() const {
  if (_viaVpn) return QString::fromUtf8("Только Pellix · без прямого подключения");
  if (_demo) return QString::fromUtf8("Демо · без запросов к серверу");
  return QString::fromUtf8("Напрямую по HTTPS");
}

QString ConnectionPage::hint() const { return LocalLab::hostA(); }

void ConnectionPage::change(const QString& text) {
  _address = text;
  // Typing leaves demo mode even when the text equals the demo host, so the next attempt treats it
  // as a real server.
  _demo = false;
  _stopRetry();
  _error.reset();
  _emit();
}

void ConnectionPage::pasteExample() {
  if (_busy) return;
  _stopRetry();
  _address = LocalLab::hostA();
  _demo = true;
  _viaVpn = false;
  _error.reset();
  _emit();
}

void ConnectionPage::clearAddress() {
  if (_busy) return;
  change(QString());
}

void ConnectionPage::chooseRoute(bool viaVpn) {
  if (_busy) return;
  _stopRetry();
  _viaVpn = viaVpn;
  // The tunnel route has no demo mode. Switching back to direct does not restore it.
  if (viaVpn) _demo = false;
  _error.reset();
  _emit();
}

void ConnectionPage::stopRetries() {
  _stopRetry();
  _emit();
}

void ConnectionPage::vpnSettings() {
  if (_busy) return;
  submit(false, true);
}

void ConnectionPage::openPrivacy() {
  if (_busy || !_navigator) return;
  [](QPointer<Navigator> nav) -> QCoro::Task<> {
    co_await nav->push(QString::fromUtf8("privacy"), new RouteModel);
  }(_navigator);
}

void ConnectionPage::startUp() {
  if (!shown()) return;
  const bool parses = serverAddress(_address).has_value();
  // lab.resume says nothing about the address, so the direct case checks separately that it
  // parses; storedVpn already includes that check.
  if ((_viaVpn && storedVpn()) || (!_viaVpn && _prefBool("lab.resume") && parses)) submit(true, false);
}

void ConnectionPage::submit(bool automatic, bool settings) {
  if (_busy || !serverAddress(_address)) return;
  // A QCoro task starts at once and runs to its first suspension, so _busy is already set when
  // this returns and a second press is refused.
  _submit(automatic, settings);
}

void ConnectionPage::_rememberMode(const QUrl& uri, bool viaVpn) {
  _prefs->setValue(QString::fromUtf8("lab.server"), authorityOf(uri));
  _prefs->setValue(QString::fromUtf8("via.vpn"), viaVpn);
  _prefs->setValue(QString::fromUtf8("connection.demo"), _demo ? !viaVpn : false);
}

void ConnectionPage::_scheduleRetry() {
  _retrying = true;
  // The delay uses the index before it is raised: the first failure in a row takes index 0, the
  // next one 1.
  const auto delay = retryDelay(_attemptIndex);
  ++_attemptIndex;
  QPointer<ConnectionPage> self = this;
  _timer->start(delay, [self] {
    // Everything is tested again because the page, the address or the preferences may have changed
    // during the wait.
    if (alive(self) && !self->_busy && self->_retrying && self->canRetry()) self->submit(true, false);
  });
}

void ConnectionPage::_stopRetry() {
  _timer->cancel();
  _retrying = false;
  // Resetting the index restarts the schedule. An automatic attempt skips this in _submit, so
  // repeated failures before discovery move on to longer delays.
  _attemptIndex = 0;
}

void ConnectionPage::_onResumed() {
  if (_retrying && !_busy && canRetry()) submit(true, false);
}

QCoro::Task<> ConnectionPage::_submit(bool automatic, bool settings) {
  const std::optional<QUrl> uri = serverAddress(_address);
  if (!uri || _busy) co_return;

  // Every attempt cancels a pending retry; only a manual one resets the schedule.
  if (!automatic) _stopRetry();
  _timer->cancel();
  _retrying = false;
  Q_EMIT unfocus();
  _busy = true;
  _error.reset();
  _emit();

  auto attempt = std::make_shared<Attempt>();
  attempt->uri = *uri;
  attempt->mode = _viaVpn ? RouteMode::amnezia : RouteMode::direct;
  // Only a direct attempt in demo mode is not real.
  attempt->real = _viaVpn || !_demo;
  // The remembered sign-in counts only if both server and route match. One stored for host A on
  // the direct route is not used for host B, nor for host A through the tunnel.
  attempt->resume =
      _prefBool("lab.resume") && _prefText("lab.server") == authorityOf(*uri) && _prefBool("via.vpn") == _viaVpn;
  _attempt = attempt;
  // These locals replace the members after the first suspension, when `this` may already be
  // deleted.
  std::shared_ptr<SessionKit> kit = _kit;
  QPointer<ConnectionPage> self = this;

  // The exception is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the teardown has to be awaited.
  std::exception_ptr failure;
  try {
    // The objects, in this order: tunnel or transport, gate, session.
    if (_viaVpn) attempt->tunnel = kit->makeTunnel(attempt->uri);
    // A direct demo attempt gets neither tunnel nor transport, so makeGate receives an attempt
    // with both null.
    if (attempt->real && !_viaVpn) attempt->transport = kit->makeTransport(attempt->uri);
    attempt->session = kit->makeSession(kit->makeGate(*attempt));
    co_await _connect(attempt, settings, self);
  } catch (...) {
    failure = std::current_exception();
  }

  std::exception_ptr messageFailure;
  if (failure && self) {
    try {
      _failed(failure, *attempt, automatic);
    } catch (...) {
      // An exception from _failed itself is held back so that the teardown still runs; it is
      // rethrown at the end.
      messageFailure = std::current_exception();
    }
  }

  co_await _teardown(kit, attempt);
  if (self) {
    if (self->_attempt == attempt) self->_attempt.reset();
    // _busy drops only after the teardown, so a new attempt cannot start while the old tunnel or
    // session is still closing.
    self->_busy = false;
    self->_emit();
  }
  if (messageFailure) std::rethrow_exception(messageFailure);
}

QCoro::Task<> ConnectionPage::_connect(std::shared_ptr<Attempt> attempt, bool settings, QPointer<ConnectionPage> self) {
  if (attempt->mode == RouteMode::amnezia) {
    const bool ready = co_await _readyTunnel(attempt, settings, self);
    if (!ready) co_return;
  }

  // Discovery; from here on a failure starts the schedule afresh.
  if (!alive(self)) co_return;
  const Realm realm = co_await attempt->session->discover(attempt->uri, attempt->mode);
  if (!alive(self)) co_return;
  _stopRetry();

  bool signedIn = false;
  if (attempt->real)
    signedIn = co_await _signInReal(attempt, realm, self);
  else
    signedIn = co_await _signInDemo(attempt, realm, self);
  if (!signedIn) co_return;

  std::shared_ptr<SessionKit> kit = _kit;
  QPointer<Navigator> nav = _navigator;
  // On the direct route this is the first time the address is stored, so one that never led to a
  // sign-in is not remembered.
  _rememberMode(attempt->uri, attempt->mode == RouteMode::amnezia);
  if (!alive(self) || !nav) co_return;
  // The coroutine stays suspended here while the workspace is open, so _busy remains true until it
  // closes.
  const std::optional<QVariant> closed =
      co_await nav->push(QString::fromUtf8("workspace"), kit->makeWorkspace(*attempt, *nav));
  co_await _afterWorkspace(kit, attempt, closed, self);
}

QCoro::Task<bool> ConnectionPage::_readyTunnel(std::shared_ptr<Attempt> attempt, bool settings,
                                               QPointer<ConnectionPage> self) {
  const std::optional<bool> askedNow = co_await _tunnelConsent(attempt->uri, self);
  if (!askedNow) co_return false;
  // The settings button opens the VPN page even when a profile is stored.
  if (settings || !storedVpn()) {
    const bool stored = co_await _profileFromVpnPage(attempt, self);
    co_return stored;
  }
  // Consent is saved here only for a stored profile. On the other branch _profileFromVpnPage saves
  // it, once the page has returned a profile, so leaving that page records nothing.
  if (*askedNow) _prefs->setValue(QString::fromUtf8("privacy.tunnel.v1"), true);
  co_await attempt->tunnel->ensureReady();
  co_return true;
}

QCoro::Task<std::optional<bool>> ConnectionPage::_tunnelConsent(QUrl uri, QPointer<ConnectionPage> self) {
  // Earlier consent counts only together with a profile for this address. With a profile for A and
  // B in the field, the question is asked again.
  if (storedVpn() && _prefBool("privacy.tunnel.v1")) co_return false;
  QPointer<Navigator> nav = _navigator;
  TunnelScreens* tunnels = _kit->tunnels();
  const bool yes = nav ? co_await tunnels->confirm(*nav, uri) : false;
  if (!alive(self) || !yes) co_return std::nullopt;
  co_return true;
}

QCoro::Task<bool> ConnectionPage::_profileFromVpnPage(std::shared_ptr<Attempt> attempt, QPointer<ConnectionPage> self) {
  std::shared_ptr<SessionKit> kit = _kit;
  QPointer<Navigator> nav = _navigator;
  QSettings& prefs = kit->preferences();
  const QUrl uri = attempt->uri;
  const std::optional<VpnResult> answer =
      nav ? co_await kit->tunnels()->openVpnPage(*nav, attempt->tunnel) : std::nullopt;
  if (!alive(self) || !answer) co_return false;
  if (*answer == VpnResult::removed) {
    // The preferences are cleared before forget is awaited, so they stay cleared even if it
    // throws.
    prefs.remove(QString::fromUtf8("vpn.realm"));
    prefs.remove(QString::fromUtf8("privacy.tunnel.v1"));
    prefs.setValue(QString::fromUtf8("lab.resume"), false);
    co_await kit->forget(uri, attempt->mode);
    co_return false;
  }
  prefs.setValue(QString::fromUtf8("vpn.realm"), originText(uri));
  prefs.setValue(QString::fromUtf8("privacy.tunnel.v1"), true);
  // Without a match in attempt->resume, a true lab.resume belongs to another server or route.
  // _rememberMode is about to store this one, and the old flag would then pass for its own.
  if (!attempt->resume) prefs.setValue(QString::fromUtf8("lab.resume"), false);
  _rememberMode(uri, true);
  co_return true;
}

QCoro::Task<bool> ConnectionPage::_signInReal(std::shared_ptr<Attempt> attempt, const Realm& realm,
                                              QPointer<ConnectionPage> self) {
  if (!realm.passwordLogin) {
    // Ending without an exception bypasses _failed, so no retry is scheduled. The _emit at the end
    // of _submit publishes the text.
    _error = QString::fromUtf8("Вход по почте отключён на сервере.");
    co_return false;
  }
  std::shared_ptr<SessionKit> kit = _kit;
  bool restored = false;
  if (attempt->resume) restored = co_await restoreRemembered(kit, attempt);
  if (!restored) {
    // Cleared before the sign-in page opens, so that leaving the page does not cause automatic
    // sign-in attempts later.
    kit->preferences().setValue(QString::fromUtf8("lab.resume"), false);
    if (!alive(self)) co_return false;
    const bool signedIn = co_await _signInByPage(attempt, self);
    if (!signedIn) co_return false;
  }
  const bool live = co_await startLive(kit, attempt, self);
  co_return live;
}

QCoro::Task<bool> ConnectionPage::_signInByPage(std::shared_ptr<Attempt> attempt, QPointer<ConnectionPage> self) {
  std::shared_ptr<SessionKit> kit = _kit;
  QPointer<Navigator> nav = _navigator;
  if (!nav) co_return false;
  const auto answer =
      resultAs<bool>(co_await nav->push(QString::fromUtf8("signIn"), new SignInPage(*attempt->session, *kit, *nav)));
  if (!alive(self) || !answer) co_return false;
  // The answer is only the choice to remember: false still means signed in, while no answer means
  // the page was left without signing in.
  kit->preferences().setValue(QString::fromUtf8("lab.resume"), *answer);
  co_return true;
}

QCoro::Task<bool> ConnectionPage::_signInDemo(std::shared_ptr<Attempt> attempt, const Realm& realm,
                                              QPointer<ConnectionPage> self) {
  const std::optional<bool> yes = co_await _demoDialog(realm);
  if (!alive(self) || !yes.value_or(false)) co_return false;
  co_await attempt->session->signIn(LocalLab::demoEmail(), LocalLab::demoPassword());
  co_return alive(self);
}

QCoro::Task<> ConnectionPage::_afterWorkspace(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt,
                                              std::optional<QVariant> closed, QPointer<ConnectionPage> self) {
  // Push signs out here, before _teardown clears the session.
  if (attempt->push) co_await attempt->push->logout();
  if (alive(self) && attempt->real) co_await _forgetRemembered(kit, attempt, self);
  const std::optional<QString> next = resultAs<QString>(closed);
  if (alive(self) && next) self->_takeClosedWorkspace(*attempt, *next);
}

QCoro::Task<> ConnectionPage::_forgetRemembered(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt,
                                                QPointer<ConnectionPage> self) {
  QSettings& prefs = kit->preferences();
  const bool wasResume = self->_prefBool("lab.resume");
  // The flag is cleared before the credential is deleted, so a failing forget cannot leave
  // automatic sign-in on.
  prefs.setValue(QString::fromUtf8("lab.resume"), false);
  if (!wasResume) co_return;
  try {
    co_await kit->forget(attempt->uri, attempt->mode);
  } catch (...) {
    // The failure becomes a message instead of an exception, so _afterWorkspace can still apply
    // the workspace's result.
    if (alive(self)) self->_error = QString::fromUtf8("Не удалось удалить сохранённый ключ. Автовход отключён.");
  }
}

void ConnectionPage::_takeClosedWorkspace(const Attempt& attempt, const QString& next) {
  if (attempt.real) _prefs->remove(QString::fromUtf8("lab.server"));
  // A real session leaves the field empty; a demo one puts `next` there and stays in demo mode.
  _address = attempt.real ? QString() : next;
  _demo = !attempt.real;
  // A result naming another server than the attempt's also switches the route back to direct.
  if (next != authorityOf(attempt.uri)) {
    _viaVpn = false;
    _prefs->setValue(QString::fromUtf8("via.vpn"), false);
    _prefs->setValue(QString::fromUtf8("lab.server"), _address);
  }
  _emit();
}

QCoro::Task<std::optional<bool>> ConnectionPage::_demoDialog(const Realm& realm) {
  QPointer<Navigator> nav = _navigator;
  if (!nav) co_return std::nullopt;
  QList<AskModel::Button> buttons{{QString::fromUtf8("no"), QString::fromUtf8("Отмена"), false}};
  // Without password login the dialog offers only the cancel button, so the demo cannot start.
  if (realm.passwordLogin) buttons.push_back({QString::fromUtf8("yes"), QString::fromUtf8("Войти"), true});
  const QString text = authorityOf(realm.origin) + QString::fromUtf8("\n\nТестовый пользователь ") + demoFirstName() +
                       QString::fromUtf8(". Пароль не нужен. Сообщения и черновики останутся в памяти до выхода.");
  const std::optional<QString> answer = co_await nav->ask(QString::fromUtf8("Вход в демочаты"), text, buttons);
  // A dismissed dialog gives false; only a missing navigator gives nullopt. _signInDemo treats
  // both as a refusal.
  co_return answer == QString::fromUtf8("yes");
}

void ConnectionPage::_failed(std::exception_ptr failure, const Attempt& attempt, bool automatic) {
  if (!shown()) return;
  const bool viaVpn = attempt.mode == RouteMode::amnezia;
  try {
    std::rethrow_exception(failure);
  } catch (Fault f) {
    if (!viaVpn) {
      _error = friendlyFault(f);
      // On the direct route only automatic attempts are retried. A dns fault after a button press
      // just shows its text; after startUp with lab.resume set, it also starts the timer.
      if (automatic && canRetry() && isOneOf(f, {Fault::dns, Fault::unavailable, Fault::rate})) _scheduleRetry();
      return;
    }
    if (isOneOf(f, {Fault::login, Fault::rate, Fault::rejected}) || !_kit->tunnels() || !attempt.tunnel)
      _error = friendlyFault(f);
    else
      _error = _kit->tunnels()->connectionIssue(f, *attempt.tunnel);
    // Unlike the direct route, a manual attempt is retried here too, provided a profile is stored
    // for the address.
    if (storedVpn() && isOneOf(f, {Fault::endpoint, Fault::gateway, Fault::handshake, Fault::unconfirmed,
                                   Fault::tunnelServer, Fault::dns, Fault::unavailable}))
      _scheduleRetry();
  } catch (const NoTunnelRoute&) {
    _error = QString::fromUtf8("Не удалось запустить AmneziaWG. Попробуйте заново открыть приложение.");
  } catch (...) {
    _error = viaVpn ? QString::fromUtf8("Не удалось открыть защищённое подключение. Проверьте профиль.")
                    : QString::fromUtf8("Не удалось открыть сеанс.");
  }
}

QCoro::Task<> ConnectionPage::_teardown(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt) {
  // Reverse order of the build; every step runs, whatever failed before it.
  if (attempt->tunnel && !attempt->tunnel->verified() && attempt->session) kit->clearSession(*attempt->session);
  if (attempt->push) kit->disposePush(*attempt->push);
  if (attempt->live) {
    try {
      co_await kit->stopLive(*attempt->live);
    } catch (...) {
    }
  }
  if (attempt->alerts) {
    attempt->alerts->stop();
    attempt->alerts->dispose();
  }
  // For an unverified tunnel this is the second call, as the session was already cleared before
  // push and live stopped.
  if (attempt->session) kit->clearSession(*attempt->session);
  if (attempt->transport) kit->closeTransport(*attempt->transport);
  if (attempt->tunnel) {
    try {
      co_await kit->stopTunnel(*attempt->tunnel);
    } catch (...) {
    }
  }
  // The page and _submit may still hold the attempt, so its objects are released explicitly, users
  // before what they use: live goes before the alerts it was given by raw pointer.
  attempt->push.reset();
  attempt->live.reset();
  attempt->alerts.reset();
  attempt->session.reset();
  attempt->transport.reset();
  attempt->tunnel.reset();
}

}  // namespace pellix::screens
