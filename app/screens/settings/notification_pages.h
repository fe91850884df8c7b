// The notification settings: the push page, which shows and drives the push
// client, and — when the session has desktop alerts — the desktop page in
// its place, which shows and drives the desktop alerts and the host's
// background settings. Both are titled "Уведомления", rebuild whenever the
// object they show notifies, and hold no state of their own.
#pragma once

#include "core/property_group.h"
#include "navigator.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

namespace pellix {
class DesktopAlerts;
class PushClient;
}  // namespace pellix

namespace pellix::screens {

// The desktop page over one DesktopAlerts.
class DesktopPage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the push page")
  Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)
  Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool showBlocked READ showBlocked NOTIFY stateChanged)
  Q_PROPERTY(bool showTest READ showTest NOTIFY testChanged)
  Q_PROPERTY(bool canTest READ canTest NOTIFY testChanged)
  Q_PROPERTY(QString testStatusText READ testStatusText NOTIFY testChanged)
  Q_PROPERTY(bool startup READ startup NOTIFY stateChanged)
  Q_PROPERTY(QString startupSubtitle READ startupSubtitle NOTIFY stateChanged)
  Q_PROPERTY(QString trayText READ trayText NOTIFY stateChanged)
  Q_PROPERTY(QString error READ error NOTIFY stateChanged)

 public:
  explicit DesktopPage(DesktopAlerts& alerts, QObject* parent = nullptr);

  bool enabled() const;
  // Switches and buttons, while no settings action runs.
  bool actionsEnabled() const;
  bool showBlocked() const;
  bool showTest() const { return enabled(); }
  bool canTest() const;
  // Empty while no test status is set or the alerts are off.
  QString testStatusText() const;
  bool startup() const;
  // Read from "lab.resume" on every call, so it follows the preference.
  QString startupSubtitle() const;
  QString trayText() const;
  QString error() const;

  Q_INVOKABLE void setEnabled(bool value);
  Q_INVOKABLE void setStartup(bool value);
  Q_INVOKABLE void test();
  Q_INVOKABLE void openSettings();

 Q_SIGNALS:
  // The switches, the blocked line, the tray text and the error.
  void stateChanged();
  void testChanged();

 private:
  // Emits the signals of the property groups whose values moved.
  void _publish();
  QPointer<DesktopAlerts> _alerts;
  PropertyGroup<bool, bool, bool, bool, QString, QString, QString> _state;
  PropertyGroup<bool, bool, QString> _test;
};

class PushPage : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by openNotifications")
  Q_PROPERTY(pellix::screens::DesktopPage* desktop READ desktop CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
  Q_PROPERTY(QString permissionSubtitle READ permissionSubtitle NOTIFY statusChanged)
  Q_PROPERTY(bool permissionGood READ permissionGood NOTIFY statusChanged)
  Q_PROPERTY(bool showSystemSettings READ showSystemSettings NOTIFY statusChanged)
  Q_PROPERTY(QString serverTitle READ serverTitle NOTIFY statusChanged)
  Q_PROPERTY(QString serverSubtitle READ serverSubtitle NOTIFY statusChanged)
  Q_PROPERTY(bool serverGood READ serverGood NOTIFY statusChanged)
  Q_PROPERTY(QString registrationSubtitle READ registrationSubtitle NOTIFY statusChanged)
  Q_PROPERTY(bool registrationGood READ registrationGood NOTIFY statusChanged)
  Q_PROPERTY(QString lastCheck READ lastCheck NOTIFY statusChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY statusChanged)
  Q_PROPERTY(bool showEnable READ showEnable NOTIFY actionsChanged)
  Q_PROPERTY(QString enableText READ enableText NOTIFY actionsChanged)
  Q_PROPERTY(bool canEnable READ canEnable NOTIFY actionsChanged)
  Q_PROPERTY(bool showTest READ showTest NOTIFY actionsChanged)
  Q_PROPERTY(QString testButton READ testButton NOTIFY actionsChanged)
  Q_PROPERTY(QString testStatusText READ testStatusText NOTIFY actionsChanged)
  Q_PROPERTY(bool showDisable READ showDisable NOTIFY actionsChanged)

 public:
  // `alerts`: the session's desktop alerts, or null. The page runs one
  // check without `enable` as soon as the event loop runs (its first frame).
  explicit PushPage(PushClient& client, DesktopAlerts* alerts = nullptr, QObject* parent = nullptr);

  DesktopPage* desktop() const { return _desktop; }
  bool busy() const;
  QString permissionSubtitle() const;
  bool permissionGood() const;
  bool showSystemSettings() const;
  QString serverTitle() const;
  QString serverSubtitle() const;
  bool serverGood() const;
  QString registrationSubtitle() const;
  bool registrationGood() const;
  // "Последняя проверка · <short date>, <time>", or empty.
  QString lastCheck() const;
  QString notice() const;
  bool showEnable() const;
  QString enableText() const;
  bool canEnable() const;
  bool showTest() const;
  QString testButton() const;
  QString testStatusText() const;
  bool showDisable() const;

  // The page's buttons; each does nothing while the client is busy.
  Q_INVOKABLE void enable();
  Q_INVOKABLE void test();
  Q_INVOKABLE void check();
  Q_INVOKABLE void disable();
  Q_INVOKABLE void openSettings();

 Q_SIGNALS:
  // The permission, server and registration rows, the last check, the notice.
  void statusChanged();
  // The buttons and the test status.
  void actionsChanged();

 private:
  bool _testRunning() const;
  // Emits the signals of the property groups whose values moved.
  void _publish();
  QPointer<PushClient> _client;
  DesktopPage* _desktop = nullptr;
  PropertyGroup<bool, QString, bool, bool, QString, QString, bool, QString, bool, QString, QString> _status;
  PropertyGroup<bool, QString, bool, bool, QString, QString, bool> _actions;
};

// The route name of the notification page.
inline constexpr const char* kNotificationsRoute = "notifications";

// Pushes the notification page for `client` (the desktop page when `alerts`
// is given) and waits until it is closed.
QCoro::Task<> openNotifications(Navigator& navigator, PushClient& client, DesktopAlerts* alerts);

}  // namespace pellix::screens
