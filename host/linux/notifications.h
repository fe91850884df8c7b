// Toasts on Linux: the freedesktop Notifications service on the session bus.
// A click ("default" action) comes back as `activated` with the tag.
#pragma once

#include "core/desktop.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>

namespace pellix::host {

class FreedesktopNotifications : public QObject {
  Q_OBJECT
 public:
  explicit FreedesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);

  // The service has an owner on the bus now.
  bool available() const;
  DesktopPlatform::Toast show(const QString& tag);
  // Closes the notifications with the tag, or all of ours for the empty tag.
  void remove(const QString& tag);

 signals:
  void activated(const QString& tag);

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  // Notification id → tag; several ids may carry one tag.
  std::map<uint, QString> shown_;
};

}  // namespace pellix::host
