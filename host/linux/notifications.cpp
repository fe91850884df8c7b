/*
 * Sends message notifications over D-Bus and remembers which caller tag belongs to each id the
 * server hands out. An entry enters the map once the server has accepted the notification, and
 * leaves it when remove asks for closing or the server reports it closed. A default-action signal
 * is looked up by id and goes on as the activated signal with its tag; an unknown id is ignored.
 */
#include "notifications.h"

#include "core/names.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

namespace pellix::host {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString iface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMs = 3000;

QString fromView(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Giving the service name makes the bus deliver only signals sent by
  // the service's owner, so no other client can fake a click.
  bus_.connect(service, path, iface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
  bus_.connect(service, path, iface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

bool FreedesktopNotifications::available() const {
  // interface() is null without a connection, hence the order of the tests. A failed query yields
  // false.
  return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(service).value();
}

DesktopPlatform::Toast FreedesktopNotifications::show(const QString& tag) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pellix"));
  // The server reads these arguments by position and D-Bus type, so the uint and int casts matter.
  // Id 0 asks for a new notification instead of replacing one; the lifetime goes from nanoseconds
  // to milliseconds.
  call << fromView(kProductName) << uint(0) << QString() << fromView(kNotificationTitle) << fromView(kNotificationText)
       << QStringList{QStringLiteral("default"), fromView(kMenuOpen)} << hints << int(kToastLifetimeNs / 1'000'000);
  QDBusReply<uint> reply = bus_.call(call, QDBus::Block, callTimeoutMs);
  if (!reply.isValid()) return DesktopPlatform::Toast::failed;
  shown_[reply.value()] = tag;
  return DesktopPlatform::Toast::shown;
}

void FreedesktopNotifications::remove(const QString& tag) {
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (tag.isEmpty() || it->second == tag) {
      QDBusMessage close = QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("CloseNotification"));
      close << it->first;
      bus_.call(close, QDBus::NoBlock);
      // Erased without waiting for the server; a later onClosed for this id finds nothing and does
      // no harm.
      it = shown_.erase(it);
    } else {
      ++it;
    }
  }
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& action) {
  auto it = shown_.find(id);
  if (it == shown_.end() || action != QLatin1String("default")) return;
  // A copy, because a slot may call remove and erase this entry during the emit.
  QString tag = it->second;
  emit activated(tag);
}

void FreedesktopNotifications::onClosed(uint id, uint) { shown_.erase(id); }

}  // namespace pellix::host
