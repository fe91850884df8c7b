// The connection page: the app's home screen and the composition root of
// every session. It holds the typed address and the chosen route, builds
// one attempt's objects through the SessionKit, brings the tunnel up or asks
// for it, discovers the realm, signs in, opens the workspace and, when that
// closes, applies its result and tears everything down in reverse order.
//
// Attempt flow (one at a time, guarded by `busy`):
//   idle --submit--> busy --failure--> idle (+ error, maybe retrying)
//                      \--workspace closed--> idle
// Retrying: a one-shot timer (4, 10, 20, 45, then 90 s) that starts an
// automatic attempt; the life-cycle hook runs a pending one at once.
#pragma once

#include "navigator.h"
#include "retry_timer.h"
#include "session_kit.h"
#include "snack_bars.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::screens {

class LifeCycle;

class ConnectionPage : public RouteModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(ConnectionController)
  QML_UNCREATABLE("made by the app entry")
  Q_PROPERTY(QString address READ address NOTIFY addressChanged)
  Q_PROPERTY(bool viaVpn READ viaVpn NOTIFY routeChanged)
  Q_PROPERTY(bool demo READ demo NOTIFY routeChanged)
  Q_PROPERTY(QString routeLine READ routeLine NOTIFY routeChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY attemptChanged)
  Q_PROPERTY(bool retrying READ retrying NOTIFY attemptChanged)
  Q_PROPERTY(QString error READ error NOTIFY attemptChanged)
  // What follows from several of the above (and the stored preferences).
  Q_PROPERTY(QString fieldError READ fieldError NOTIFY changed)
  Q_PROPERTY(bool storedVpn READ storedVpn NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
  Q_PROPERTY(bool showVpnSettings READ showVpnSettings NOTIFY changed)
  Q_PROPERTY(QString mainText READ mainText NOTIFY changed)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(pellix::screens::SnackBars* notices READ notices CONSTANT)

 public:
  // `life` may be null (no retry on resume); `timer` null gives a QTimer.
  ConnectionPage(std::shared_ptr<SessionKit> kit, Navigator& navigator, LifeCycle* life,
                 std::unique_ptr<RetryTimer> timer = nullptr, QObject* parent = nullptr);
  ~ConnectionPage() override;

  const QString& address() const { return _address; }
  bool viaVpn() const { return _viaVpn; }
  bool demo() const { return _demo; }
  bool busy() const { return _busy; }
  bool retrying() const { return _retrying; }
  int attemptIndex() const { return _attemptIndex; }
  QString error() const { return _error.value_or(QString()); }
  bool hasError() const { return _error.has_value(); }
  // The format message while the text does not parse, else `error`.
  QString fieldError() const;
  bool storedVpn() const;
  bool canRetry() const;
  bool canSubmit() const;
  bool showVpnSettings() const { return _viaVpn && storedVpn(); }
  QString mainText() const;
  QString routeLine() const;
  QString hint() const;
  // The objects of the attempt in progress, or null.
  const Attempt* attempt() const { return _attempt.get(); }
  // The page's snack bars: what a closed workspace leaves to say
  // ("Сеанс истёк. Войдите снова.").
  SnackBars* notices() const { return _notices; }

  // Every edit of the address field.
  Q_INVOKABLE void change(const QString& text);
  Q_INVOKABLE void pasteExample();
  Q_INVOKABLE void clearAddress();
  // true: the tunnel route; false: direct.
  Q_INVOKABLE void chooseRoute(bool viaVpn);
  Q_INVOKABLE void stopRetries();
  Q_INVOKABLE void vpnSettings();
  Q_INVOKABLE void openPrivacy();
  // The main button and Enter in the field.
  Q_INVOKABLE void submit() { submit(false, false); }
  void submit(bool automatic, bool settings);
  // After the first frame: connects by itself when a remembered sign-in allows it.
  Q_INVOKABLE void startUp();

 Q_SIGNALS:
  void addressChanged();
  void routeChanged();
  void attemptChanged();
  // With every change of the page.
  void changed();
  // Take the keyboard focus away from the address field.
  void unfocus();

 private:
  QCoro::Task<> _submit(bool automatic, bool settings);
  // One attempt's steps after its objects are built: the tunnel, discovery,
  // sign-in, the workspace and what its closing leaves.
  QCoro::Task<> _connect(std::shared_ptr<Attempt> attempt, bool settings, QPointer<ConnectionPage> self);
  // The tunnel route: consent, then the stored profile or the VPN page.
  // false: the attempt ends here.
  QCoro::Task<bool> _readyTunnel(std::shared_ptr<Attempt> attempt, bool settings, QPointer<ConnectionPage> self);
  // Nothing when the tunnel's consent is refused; else whether it was given
  // just now (false: given before).
  QCoro::Task<std::optional<bool>> _tunnelConsent(QUrl uri, QPointer<ConnectionPage> self);
  // The VPN page: its profile is stored for the realm, or a removed one
  // forgotten. false: the attempt ends here.
  QCoro::Task<bool> _profileFromVpnPage(std::shared_ptr<Attempt> attempt, QPointer<ConnectionPage> self);
  // A real server: the remembered sign-in or the sign-in page, then the live
  // data. false: not signed in.
  QCoro::Task<bool> _signInReal(std::shared_ptr<Attempt> attempt, const Realm& realm, QPointer<ConnectionPage> self);
  // The sign-in page; its answer says whether the sign-in is remembered.
  QCoro::Task<bool> _signInByPage(std::shared_ptr<Attempt> attempt, QPointer<ConnectionPage> self);
  // The demonstration: its dialog, then the demonstration user.
  QCoro::Task<bool> _signInDemo(std::shared_ptr<Attempt> attempt, const Realm& realm, QPointer<ConnectionPage> self);
  // After the workspace: push sign-out, the remembered credential, the field.
  // The page may be gone; it is reached only through `self`.
  static QCoro::Task<> _afterWorkspace(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt,
                                       std::optional<QVariant> closed, QPointer<ConnectionPage> self);
  // A sign-in remembered for this session ends with its workspace.
  static QCoro::Task<> _forgetRemembered(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt,
                                         QPointer<ConnectionPage> self);
  // The field and route that the closed workspace's result asks for.
  void _takeClosedWorkspace(const Attempt& attempt, const QString& next);
  QCoro::Task<std::optional<bool>> _demoDialog(const Realm& realm);
  void _failed(std::exception_ptr failure, const Attempt& attempt, bool automatic);
  static QCoro::Task<> _teardown(std::shared_ptr<SessionKit> kit, std::shared_ptr<Attempt> attempt);
  void _rememberMode(const QUrl& uri, bool viaVpn);
  void _scheduleRetry();
  void _stopRetry();
  void _onResumed();
  // Signals what changed since the last call, and `changed`.
  void _emit();

  bool _prefBool(const char* key) const;
  std::optional<QString> _prefText(const char* key) const;

  std::shared_ptr<SessionKit> _kit;
  QPointer<Navigator> _navigator;
  QSettings* _prefs;
  std::unique_ptr<RetryTimer> _timer;
  SnackBars* _notices;

  QString _address;
  bool _viaVpn = false;
  bool _demo = false;
  bool _busy = false;
  std::optional<QString> _error;
  int _attemptIndex = 0;
  bool _retrying = false;
  std::shared_ptr<Attempt> _attempt;

  // The values as last signalled.
  struct Signalled {
    QString address;
    bool viaVpn = false;
    bool demo = false;
    bool busy = false;
    bool retrying = false;
    std::optional<QString> error;
  } _signalled;
};

// The demonstration user's first name, shown in the demonstration dialog.
QString demoFirstName();

}  // namespace pellix::screens
