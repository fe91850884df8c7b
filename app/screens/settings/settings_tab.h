// The settings tab of the workspace: who is signed in where, the server
// switch and the sign-out (both close the workspace with a text for the
// connection page), the theme mode, the chat look, the tunnel settings, the
// privacy text and the notification settings. It also holds `customize`,
// the workspace's way of changing the chat look.
//
// Results the workspace closes with here:
//   sign-out ("Выйти")             -> the realm's authority
//   switch ("Сменить"), live data  -> the empty text
//   switch in the demonstration    -> the other demonstration host
#pragma once

#include "core/awg_tunnel.h"
#include "core/live_chats.h"
#include "core/property_group.h"
#include "core/push_client.h"
#include "look.h"
#include "navigator.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pellix::screens {

class AppAppearance;
class SnackBars;

// What the workspace hands its settings tab. Only `preferences` is required.
struct SettingsSetup {
  QUrl realm;  // the realm's origin
  QSettings* preferences = nullptr;
  Navigator* navigator = nullptr;       // null: no dialogs or pages open
  AppAppearance* appearance = nullptr;  // the palette; null: light tones
  RouteModel* workspace = nullptr;      // the route closed with the result; null: always shown
  SnackBars* notices = nullptr;         // the workspace's snack bars
  LiveChats* live = nullptr;            // none in the demonstration mode
  PushClient* push = nullptr;           // none in the demonstration mode
  AwgTunnel* tunnel = nullptr;          // on the tunnel route only
  Look look;                            // the look in force
};

// The server-switch and sign-out dialog: yes or no, and on the tunnel route
// the check box that also removes the VPN profile.
class RealmSwitchDialog : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the settings tab")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString text READ text CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(bool offersRemoval READ offersRemoval CONSTANT)
  Q_PROPERTY(bool removeProfile READ removeProfile WRITE setRemoveProfile NOTIFY removeProfileChanged)

 public:
  RealmSwitchDialog(QString title, QString text, QString confirmLabel, bool offersRemoval, QObject* parent = nullptr);
  const QString& title() const { return _title; }
  const QString& text() const { return _text; }
  const QString& confirmLabel() const { return _confirm; }
  bool offersRemoval() const { return _offersRemoval; }
  bool removeProfile() const { return _remove; }
  void setRemoveProfile(bool on);

  // "Сменить" / "Выйти" and "Отмена".
  Q_INVOKABLE void confirm() { finish(true); }
  Q_INVOKABLE void cancel() { finish(false); }

 Q_SIGNALS:
  void removeProfileChanged();

 private:
  QString _title, _text, _confirm;
  bool _offersRemoval;
  bool _remove = false;
};

class SettingsTab : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the workspace")
  Q_PROPERTY(bool demo READ demo CONSTANT)
  Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
  Q_PROPERTY(QString profileSubtitle READ profileSubtitle CONSTANT)
  Q_PROPERTY(QString profileInitials READ profileInitials NOTIFY profileChanged)
  Q_PROPERTY(QColor photoFill READ photoFill NOTIFY profileChanged)
  Q_PROPERTY(QColor photoInk READ photoInk NOTIFY profileChanged)
  Q_PROPERTY(qint64 userId READ userId NOTIFY profileChanged)
  Q_PROPERTY(QString serverSubtitle READ serverSubtitle CONSTANT)
  Q_PROPERTY(QString lookSubtitle READ lookSubtitle NOTIFY lookChanged)
  Q_PROPERTY(QColor lookColor READ lookColor NOTIFY lookChanged)
  Q_PROPERTY(bool showConnection READ showConnection CONSTANT)
  Q_PROPERTY(QString connectionSubtitle READ connectionSubtitle NOTIFY connectionChanged)
  Q_PROPERTY(bool notificationsActive READ notificationsActive NOTIFY notificationsChanged)
  Q_PROPERTY(QString notificationsSubtitle READ notificationsSubtitle NOTIFY notificationsChanged)
  Q_PROPERTY(bool notificationsOpen READ notificationsOpen CONSTANT)
  Q_PROPERTY(QString footer READ footer CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  explicit SettingsTab(SettingsSetup setup, QObject* parent = nullptr);
  ~SettingsTab() override;

  bool demo() const { return _demo; }
  QString profileName() const;
  QString profileSubtitle() const;
  QString profileInitials() const;
  QColor photoFill() const;
  QColor photoInk() const;
  qint64 userId() const;
  QString serverSubtitle() const;
  QString lookSubtitle() const;
  QColor lookColor() const;
  bool showConnection() const { return _tunnel != nullptr; }
  QString connectionSubtitle() const;
  bool notificationsActive() const;
  QString notificationsSubtitle() const;
  bool notificationsOpen() const { return _push != nullptr; }
  QString footer() const;
  // A switch or sign-out is running.
  bool busy() const { return _busy; }

  // The realm's authority and, for the switch, where it leads.
  QString authority() const;
  QString target() const;

  const Look& look() const { return _look; }
  // The workspace's look changed elsewhere.
  void setLook(const Look& look);
  // Called once a chosen look is stored and in force.
  void setOnLook(std::function<void(const Look&)> onLook) { _onLook = std::move(onLook); }

  // The rows' actions.
  Q_INVOKABLE void switchRealm(bool logout = false);
  Q_INVOKABLE void customize();
  Q_INVOKABLE void openConnection();
  Q_INVOKABLE void openPrivacy();
  Q_INVOKABLE void openNotifications();

  // The same flows, awaitable (tests, the workspace).
  QCoro::Task<> runSwitch(bool logout);
  QCoro::Task<> runCustomize();

 Q_SIGNALS:
  // The profile row: name, initials, photo.
  void profileChanged();
  // The look row's subtitle and colour (a stored look or a theme change).
  void lookChanged();
  void connectionChanged();
  void notificationsChanged();
  void busyChanged();
  // "Подключение": the workspace opens its VPN settings.
  void vpnSettingsRequested();
  // "Конфиденциальность" where this build has no privacy page.
  void privacyRequested();

 private:
  bool _shown() const;
  // Emits the signals of the property groups whose values moved.
  void _publish();
  QCoro::Task<bool> _removeProfile();
  void _setBusy(bool busy);

  QUrl _realm;
  QSettings* _preferences;
  QPointer<Navigator> _navigator;
  QPointer<AppAppearance> _appearance;
  QPointer<RouteModel> _workspace;
  bool _hasWorkspace;
  bool _demo;
  QPointer<SnackBars> _notices;
  QPointer<LiveChats> _live;
  QPointer<PushClient> _push;
  QPointer<AwgTunnel> _tunnel;
  Look _look;
  std::function<void(const Look&)> _onLook;
  bool _busy = false;
  PropertyGroup<QString, QString, QColor, QColor, qint64> _profile;
  PropertyGroup<QString, QColor> _lookRow;
  PropertyGroup<QString> _connection;
  PropertyGroup<bool, QString> _notifications;
  PropertyGroup<bool> _busyGroup;
};

// The route name of the switch dialog.
inline constexpr const char* kRealmSwitchRoute = "realmSwitch";

// The demonstration profile's person.
QString demoFullName();

}  // namespace pellix::screens
