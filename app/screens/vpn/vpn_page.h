// The VPN page: picks, checks, replaces and removes the realm's AmneziaWG
// profile through its tunnel session, and answers with a VpnResult. One
// task runs at a time; while it runs the page cannot be left.
#pragma once

#include "core/awg_tunnel.h"
#include "core/property_group.h"
#include "navigator.h"
#include "profile_file.h"
#include "tunnel_screens.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::screens {

class VpnPage : public RouteModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by openVpnPage")
  Q_PROPERTY(bool busy READ busy NOTIFY taskChanged)
  Q_PROPERTY(QString error READ error NOTIFY taskChanged)
  Q_PROPERTY(QString realmHost READ realmHost CONSTANT)
  Q_PROPERTY(bool fromWorkspace READ fromWorkspace CONSTANT)
  Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
  Q_PROPERTY(bool hasName READ hasName NOTIFY profileChanged)
  Q_PROPERTY(bool picked READ picked NOTIFY profileChanged)
  Q_PROPERTY(QString profileState READ profileState NOTIFY profileChanged)
  Q_PROPERTY(QString lastCheck READ lastCheck NOTIFY profileChanged)
  Q_PROPERTY(bool keepsOld READ keepsOld NOTIFY profileChanged)
  Q_PROPERTY(QString verifyText READ verifyText NOTIFY profileChanged)
  Q_PROPERTY(QString fileText READ fileText NOTIFY profileChanged)
  Q_PROPERTY(bool fileFilled READ fileFilled NOTIFY profileChanged)
  Q_PROPERTY(bool canCancelPick READ picked NOTIFY profileChanged)
  Q_PROPERTY(bool canRemove READ canRemove NOTIFY profileChanged)
  Q_PROPERTY(pellix::screens::ProfileFilePicker* filePicker READ filePicker CONSTANT)

 public:
  // `picker` empty: the open-file dialog of the view (pickProfile). The page
  // starts loading the stored profile's name as soon as the event loop runs.
  VpnPage(std::shared_ptr<AwgTunnel> tunnel, bool fromWorkspace, Navigator& navigator, ProfilePicker picker = {},
          QObject* parent = nullptr);
  ~VpnPage() override;

  bool canLeave() const override { return !_busy; }

  bool busy() const { return _busy; }
  const QString& error() const { return _error; }
  QString realmHost() const;
  bool fromWorkspace() const { return _fromWorkspace; }
  // The picked profile's name, else the stored one's; empty when neither.
  QString profileName() const;
  bool hasName() const { return !profileName().isEmpty(); }
  bool picked() const { return _picked.has_value(); }
  // "Ещё не сохранён", "VPN подключён" or "Сохранён на этом устройстве".
  QString profileState() const;
  // "Последняя проверка · 2025-03-01 14:05", or empty.
  QString lastCheck() const;
  bool keepsOld() const;
  QString verifyText() const;
  QString fileText() const;
  bool fileFilled() const { return !hasName(); }
  bool canRemove() const;
  ProfileFilePicker* filePicker() const { return _filePicker; }
  AwgTunnel& tunnel() const { return *_tunnel; }

  // The page's actions; each does nothing while a task runs.
  Q_INVOKABLE void choose();
  Q_INVOKABLE void verify();
  Q_INVOKABLE void remove();
  Q_INVOKABLE void cancelPick();

 Q_SIGNALS:
  // A task started or ended: busy and the error line.
  void taskChanged();
  // The profile shown and what can be done with it.
  void profileChanged();

 private:
  QCoro::Task<> _run(std::function<QCoro::Task<>()> work, bool checking);
  QCoro::Task<> _load();
  QCoro::Task<> _choose();
  QCoro::Task<> _verify();
  QCoro::Task<> _remove();
  QString _textFor(std::exception_ptr failure, bool checking) const;
  void _setBusy(bool busy);
  // Emits the signals of the property groups whose values moved.
  void _publish();

  std::shared_ptr<AwgTunnel> _tunnel;
  bool _fromWorkspace;
  QPointer<Navigator> _navigator;
  ProfileFilePicker* _filePicker;
  ProfilePicker _picker;
  std::optional<PickedProfile> _picked;
  bool _busy = true;  // loading starts at once
  QString _error;
  PropertyGroup<bool, QString> _task;
  PropertyGroup<QString, bool, bool, QString, QString, bool, QString, QString, bool, bool> _profile;
};

// Pushes the VPN page for `tunnel` and waits for its answer; nothing when it
// was left by the back navigation.
QCoro::Task<std::optional<VpnResult>> openVpnPage(Navigator& navigator, std::shared_ptr<AwgTunnel> tunnel,
                                                  bool fromWorkspace, ProfilePicker picker = {});

}  // namespace pellix::screens
