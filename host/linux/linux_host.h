// The host on Linux: the main window (the engine's root window), close to
// tray, the tray menu, the desktop and push channels, and the platform side
// of the desktop logic. Everything runs on the UI thread.
#pragma once

#include "autostart.h"
#include "core/desktop.h"
#include "notifications.h"
#include "single_instance.h"

#include "engine/engine_start.h"
#include "engine/method_channel.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace pellix::host {

class LinuxHost : public QObject, public DesktopPlatform {
  Q_OBJECT
 public:
  LinuxHost(SingleInstance& instance, bool startedHidden);
  ~LinuxHost() override;

  // Loads the app module; false (with a message on stderr) when it cannot.
  bool createEngine(QString* error);
  // Runs the app module and takes its window; false when there is none.
  bool openWindow(const QStringList& arguments, QString* error);

  // DesktopPlatform
  bool trayPresent() override { return trayPresent_; }
  bool isStartupEnabled() override { return autostart_.isEnabled(); }
  bool setStartupEnabled(bool on) override { return autostart_.setEnabled(on); }
  bool notificationsBlocked() override { return false; }
  bool toastRouteOpen() override { return notifications_ && notifications_->available(); }
  Toast showToast(const std::string& tag) override;
  bool showBalloon() override;
  void hideBalloon() override;
  void removeToasts(const std::string& tag) override;
  void openNotificationSettings() override;
  void showMainWindow() override;
  std::int64_t monotonicNanos() override { return clock_.nsecsElapsed() + 1; }
  void sendToApp(const std::string& method, engine::Value argument) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void install();
  void shutdownDesktop();
  bool addTrayIcon();
  void quit();
  bool shouldStayHidden() const { return trayPresent_ && startedHidden_; }

  SingleInstance& instance_;
  bool startedHidden_;
  Autostart autostart_;
  QElapsedTimer clock_;
  std::unique_ptr<engine::Engine> engine_;
  QPointer<QQuickWindow> window_;

  std::unique_ptr<engine::MethodChannel> desktopChannel_;
  std::unique_ptr<engine::MethodChannel> pushChannel_;
  std::unique_ptr<engine::MethodChannel> pdfChannel_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<FreedesktopNotifications> notifications_;

  QIcon icon_;
  std::unique_ptr<QMenu> menu_;
  QAction* startupAction_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> tray_;
  bool trayPresent_ = false;
  QTimer balloonTimer_;
  QTimer trayRetry_;
};

}  // namespace pellix::host
