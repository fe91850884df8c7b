/*
 * Runs the Linux side of the program: the engine and its window, the tray icon, notifications and
 * the method channels. createEngine must succeed before openWindow, which sets up the channels and
 * window and then calls install. Desktop holds the notification rules and calls back into this
 * object for platform work. A non-null desktopChannel_ marks the desktop integration as live;
 * closing to tray and sending to the app module depend on it. quit and the destructor both end in
 * shutdownDesktop.
 */
#include "linux_host.h"

#include "core/names.h"
#include "core/push.h"
#include "pdf_preview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QUrl>

namespace pellix::host {
namespace {

// Passes the length along because a string_view need not end in a null character.
QString qs(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

constexpr int balloonMs = 10000;

QIcon makeIcon() {
  QIcon icon;
  for (int side : {16, 22, 24, 32, 48, 64}) {
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2f, 0x6f, 0xde));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(0, 0, side, side), side / 4.0, side / 4.0);
    p.setPen(Qt::white);
    QFont f;
    f.setBold(true);
    // Integer arithmetic: side 64 gives a 42-pixel letter, side 16 a 10-pixel one.
    f.setPixelSize(side * 2 / 3);
    p.setFont(f);
    p.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral("P"));
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

LinuxHost::LinuxHost(SingleInstance& instance, bool startedHidden)
    : instance_(instance), startedHidden_(startedHidden), autostart_(QCoreApplication::applicationFilePath()) {
  clock_.start();
  balloonTimer_.setSingleShot(true);
  connect(&balloonTimer_, &QTimer::timeout, this, [this] {
    if (desktop_) desktop_->onBalloonGone();
  });
  // The stand-in for "TaskbarCreated": a tray host that comes up later.
  trayRetry_.setInterval(2000);
  // The timer keeps running once the icon is up, but each tick then returns early. notifyChanged
  // tells the app module that its earlier tray status may be out of date.
  connect(&trayRetry_, &QTimer::timeout, this, [this] {
    if (!desktop_ || trayPresent_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    trayPresent_ = addTrayIcon();
    desktop_->notifyChanged();
  });
}

// Channels hold a reference to the engine's messenger and remove their handlers on destruction, so
// they go before the engine. The event filter comes off first too, so that no window event reaches
// this object while the engine is torn down.
LinuxHost::~LinuxHost() {
  shutdownDesktop();
  pushChannel_.reset();
  pdfChannel_.reset();
  if (window_) window_->removeEventFilter(this);
  engine_.reset();
}

bool LinuxHost::createEngine(QString* error) {
  engine_ = engine::Engine::create(QCoreApplication::applicationDirPath(), error);
  return engine_ != nullptr;
}

bool LinuxHost::openWindow(const QStringList& arguments, QString* error) {
  // The channels first, so the app module's first calls find them.
  pdfChannel_ = installPdfPreview(engine_->messenger(),
                                  QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pellix-pdf")));
  pushChannel_ = std::make_unique<engine::MethodChannel>(engine_->messenger(), std::string(kPushChannel));
  pushChannel_->setMethodCallHandler([](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
    handlePushCall(call, *r, [] { QDesktopServices::openUrl(QUrl(qs(kSettingsUri))); });
  });

  // On failure the channels stay installed until the destructor resets them.
  window_ = engine_->run(arguments, error);
  if (!window_) return false;
  window_->setTitle(qs(kProductName));
  window_->setGeometry(10, 10, 1280, 720);
  window_->installEventFilter(this);
  install();

  // Shown once the loop runs (the first frame), unless it starts in the tray.
  QTimer::singleShot(0, this, [this] {
    if (window_ && !shouldStayHidden()) window_->showNormal();
  });
  return true;
}

void LinuxHost::install() {
  icon_ = makeIcon();
  QGuiApplication::setWindowIcon(icon_);
  if (QSystemTrayIcon::isSystemTrayAvailable()) trayPresent_ = addTrayIcon();
  trayRetry_.start();

  QDBusConnection bus = QDBusConnection::sessionBus();
  notifications_ = std::make_unique<FreedesktopNotifications>(bus);
  desktop_ = std::make_unique<Desktop>(*this);
  // desktop_ is reset before notifications_ at shutdown, hence the check.
  connect(notifications_.get(), &FreedesktopNotifications::activated, this, [this](const QString& tag) {
    if (desktop_) desktop_->openFromNotification(tag.toStdString());
  });

  desktopChannel_ = std::make_unique<engine::MethodChannel>(engine_->messenger(), std::string(kDesktopChannel));
  // The handler uses desktop_ unchecked. That holds because desktop_ is created before the handler
  // is set, and shutdownDesktop removes the handler before resetting desktop_.
  desktopChannel_->setMethodCallHandler(
      [this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
        desktop_->handleCall(call, *r);
      });

  // Qt::UniqueConnection works with member functions but not with lambdas, so this slot must stay
  // a member function.
  connect(&instance_, &SingleInstance::showRequested, this, &LinuxHost::showMainWindow, Qt::UniqueConnection);
  instance_.listen();
}

void LinuxHost::shutdownDesktop() {
  // Makes a second call harmless, as when quit has run and the destructor follows.
  if (!desktopChannel_) return;
  instance_.close();
  // Must run while tray_ and notifications_ still exist, since dismissing hides the balloon
  // through one and removes toasts through the other.
  desktop_->dismissNotification({});
  trayRetry_.stop();
  if (tray_) tray_->hide();
  // The tray icon does not own its context menu and still points at it, so it is destroyed before
  // the menu.
  tray_.reset();
  menu_.reset();
  trayPresent_ = false;
  desktopChannel_->setMethodCallHandler({});
  desktopChannel_.reset();
  desktop_.reset();
  notifications_.reset();
}

// Builds the menu and the icon on the first call; later calls reuse them and only show the icon
// again. The result says whether the icon is actually visible, and callers store it in
// trayPresent_.
bool LinuxHost::addTrayIcon() {
  if (!menu_) {
    menu_ = std::make_unique<QMenu>();
    QAction* open = menu_->addAction(qs(kMenuOpen));
    menu_->setDefaultAction(open);
    connect(open, &QAction::triggered, this, &LinuxHost::showMainWindow);
    startupAction_ = menu_->addAction(qs(kMenuStartup));
    startupAction_->setCheckable(true);
    menu_->addSeparator();
    QAction* quitAction = menu_->addAction(qs(kMenuQuit));
    connect(quitAction, &QAction::triggered, this, &LinuxHost::quit);
    // Checked as the entry is when the menu opens.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { startupAction_->setChecked(autostart_.isEnabled()); });
    // triggered fires on a user's choice but not on setChecked, so refreshing the check mark when
    // the menu opens does not rewrite the entry. After a failed change, the next opening shows the
    // real state again.
    connect(startupAction_, &QAction::triggered, this, [this](bool checked) {
      // `checked` is already the opposite of the state shown.
      if (!autostart_.setEnabled(checked)) QMessageBox::warning(nullptr, qs(kProductName), qs(kStartupChangeFailed));
      if (desktop_) desktop_->notifyChanged();
    });
  }
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>(icon_);
    tray_->setToolTip(qs(kProductName));
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
      if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) showMainWindow();
    });
    connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
      balloonTimer_.stop();
      if (desktop_) desktop_->onBalloonClicked();
    });
  }
  tray_->show();
  return tray_->isVisible();
}

DesktopPlatform::Toast LinuxHost::showToast(const std::string& tag) {
  // notifications_ needs no check here: Desktop makes this call, and it is created after
  // notifications_ and destroyed before it.
  return notifications_->show(QString::fromStdString(tag));
}

bool LinuxHost::showBalloon() {
  if (!tray_ || !QSystemTrayIcon::supportsMessages()) return false;
  tray_->showMessage(qs(kNotificationTitle), qs(kNotificationText), icon_, balloonMs);
  // QSystemTrayIcon has no signal for a balloon that disappears, so this timer, running as long as
  // the requested display time, frees the balloon slot through onBalloonGone.
  balloonTimer_.start(balloonMs);
  return true;
}

void LinuxHost::hideBalloon() {
  // Otherwise the old timeout would later report a balloon that is already dismissed.
  balloonTimer_.stop();
  // An empty message replaces and hides the balloon.
  if (tray_) tray_->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
}

void LinuxHost::removeToasts(const std::string& tag) {
  if (notifications_) notifications_->remove(QString::fromStdString(tag));
}

void LinuxHost::openNotificationSettings() { QDesktopServices::openUrl(QUrl(qs(kSettingsUri))); }

void LinuxHost::showMainWindow() {
  // Cleared even when there is no window yet, so a request to show is remembered.
  startedHidden_ = false;
  if (!window_) return;
  if (window_->windowState() & Qt::WindowMinimized)
    window_->showNormal();
  else
    window_->show();
  if (!window_->isVisible()) window_->showNormal();
  window_->raise();
  window_->requestActivate();
}

void LinuxHost::sendToApp(const std::string& method, engine::Value argument) {
  // Messages are dropped before install has made the channel and after shutdown. The empty
  // callback means the reply is not awaited.
  if (desktopChannel_) desktopChannel_->invokeMethod(method, std::move(argument), {});
}

bool LinuxHost::eventFilter(QObject* watched, QEvent* event) {
  // Once desktopChannel_ is gone, a close event passes through untouched, so the window can really
  // close during shutdown.
  if (watched == window_ && event->type() == QEvent::Close && desktopChannel_) {
    // Close to tray; without a tray icon the window closes and the program ends.
    if (!trayPresent_ && QSystemTrayIcon::isSystemTrayAvailable()) trayPresent_ = addTrayIcon();
    if (trayPresent_) {
      // Both steps matter: ignoring the event refuses the close, and returning true keeps it from
      // reaching the window.
      event->ignore();
      window_->hide();
      return true;
    }
    quit();
  }
  return QObject::eventFilter(watched, event);
}

void LinuxHost::quit() {
  // The window disappears at once, while the teardown waits for the event loop.
  if (window_) window_->hide();
  // Later: this may run inside the tray menu's own signal, and the menu
  // goes with the desktop integration.
  QTimer::singleShot(0, this, [this] {
    shutdownDesktop();
    QCoreApplication::exit(0);
  });
}

}  // namespace pellix::host
