// The settings views loaded offscreen over their controllers through the
// navigator's route host: the QML binds without warnings and shows the
// controllers' texts, driven by object names. One screenshot per view goes
// to the build folder for a person to look at.
#include "app_appearance.h"
#include "appearance_sheet.h"
#include "core/desktop_alerts.h"
#include "core/live_chats.h"
#include "core/live_desktop_channel.h"
#include "core/local_lab.h"
#include "core/push_channel.h"
#include "core/push_client.h"
#include "notification_pages.h"
#include "navigator.h"
#include "settings_routes.h"
#include "settings_tab.h"
#include "support.h"

#include "harness/window.h"
#include "harness/items.h"
#include "harness/pictures.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

// A Qt message handler is a plain function that cannot reach the fixture, so the texts go into a
// static list shared by every test of the process. SetUp empties it for each test.
QStringList& warnings() {
  static QStringList list;
  return list;
}

// While installed, this takes the place of Qt's own output: warnings and critical messages are
// kept for TearDown, and other types are dropped without a trace.
void collect(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg || type == QtCriticalMsg) warnings() << text;
}

class Views : public ::testing::Test {
 protected:
  // The style has to be chosen before the first QML that imports the controls is loaded, so it is
  // set once ahead of all tests rather than in SetUp.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }

  void SetUp() override {
    // The navigator's home: an empty page under the routes.
    QFile home(dir.filePath("Home.qml"));
    ASSERT_TRUE(home.open(QIODevice::WriteOnly));
    home.write(
        "import QtQuick\nItem { property var route; property var model; property var appearance; property var "
        "navigator }\n");
    // Closing flushes the text to disk; the navigator gets the page by its URL and needs the whole
    // file there.
    home.close();
    nav.define("home", QUrl::fromLocalFile(dir.filePath("Home.qml")));
    nav.setHome("home", new RouteModel);
    defineSettingsRoutes(nav);
    // An ini file in the temporary folder keeps the user's own settings out of the test and starts
    // each test with nothing stored.
    prefs = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    appearance = std::make_unique<AppAppearance>(*prefs);
    if (const QString font = iconFont(); !font.isEmpty()) appearance->setIconFont(font);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The Loader stays inactive until showTab sets `tab`, so a test can also open a page with no
    // settings tab behind it. RouteHost is declared after the Loader and so is drawn over the tab.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import Pellix.Screens
        import Pellix.Settings
        ApplicationWindow {
            id: window
            property var nav
            property var look
            property var tab
            width: 900; height: 760; visible: true
            color: look ? look.surface : "white"
            Loader {
                anchors.fill: parent
                active: window.tab !== null && window.tab !== undefined
                sourceComponent: SettingsTabView { tab: window.tab; appearance: window.look }
            }
            RouteHost { anchors.fill: parent; navigator: window.nav; appearance: window.look }
        }
    )",
                      QUrl(QStringLiteral("memory:/Views.qml")));
    ASSERT_TRUE(spinUntil([&] { return component.status() != QQmlComponent::Loading; }));
    ASSERT_EQ(component.status(), QQmlComponent::Ready) << component.errorString().toStdString();
    // Installed once the component is ready, so messages from compiling and importing do not
    // count. A non-null `previous` also tells TearDown that setup got this far and there is a
    // handler to put back.
    previous = qInstallMessageHandler(collect);
    warnings().clear();
    // Creation is split in two so that `nav` and `look` are set before the bindings are first
    // evaluated. A plain create() would run them against undefined values and could fill the
    // warning list.
    QObject* made = component.beginCreate(engine.rootContext());
    ASSERT_NE(made, nullptr) << component.errorString().toStdString();
    made->setProperty("nav", QVariant::fromValue(&nav));
    made->setProperty("look", QVariant::fromValue(appearance.get()));
    component.completeCreate();
    window.reset(qobject_cast<QQuickWindow*>(made));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
  }

  // The order matters: routes close while their window still lives, the short spin lets the
  // closing finish, and the window goes before the tab its view is bound to. The handler is put
  // back last, so warnings raised during the teardown also fail the test.
  void TearDown() override {
    if (!previous) return;
    nav.closeAll();
    spinFor(30);
    window.reset();
    tab.reset();
    qInstallMessageHandler(previous);
    // Warnings of bindings over the views (missing properties, type errors).
    for (const QString& w : warnings()) ADD_FAILURE() << w.toStdString();
  }

  // Starts one level above the content item when that has a parent, so items laid beside the
  // content are searched too. Gives null when nothing matches, which the tests also use to check
  // that an item is absent.
  QQuickItem* find(const QString& name) const {
    QQuickItem* root =
        window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    return findItem(root, name);
  }
  // The result of spinUntil is ignored: after a timeout `found` is still null, and the caller has
  // to check it.
  QQuickItem* waitFor(const QString& name) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; });
    return found;
  }
  // Emits the signal directly instead of sending a mouse event, so position, overlap and the
  // enabled state play no part; a test that cares about them must check first. The assertion
  // leaves only this function, and the test itself goes on.
  static void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    QMetaObject::invokeMethod(item, "clicked");
  }
  void shot(const QString& name) {
    spinFor(200);
    saveShot(window.get(), QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png");
  }
  void showTab(SettingsSetup setup) {
    tab = std::make_unique<SettingsTab>(std::move(setup));
    window->setProperty("tab", QVariant::fromValue(tab.get()));
  }

  // Members are destroyed from the bottom up: the engine goes before the navigator and the
  // appearance its bindings read, and the folder goes last, after QSettings has written its file
  // there.
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  Navigator nav;
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<SettingsTab> tab;
  QtMessageHandler previous = nullptr;
};

TEST_F(Views, SettingsTabInTheDemonstration) {
  showTab(SettingsSetup{LocalLab::originA(), prefs.get(), &nav, appearance.get(), nullptr, nullptr, nullptr, nullptr,
                        nullptr, Look{}});
  QQuickItem* footer = waitFor("settings-footer");
  ASSERT_NE(footer, nullptr);
  // Compared with the controller's own text, so this checks the binding; the literals below pin
  // the wording.
  EXPECT_EQ(footer->property("text").toString(), tab->footer());
  EXPECT_EQ(find("settings-notifications-subtitle")->property("text").toString(), "Недоступны в деморежиме");
  EXPECT_EQ(find("settings-look-subtitle")->property("text").toString(), "Синий · Однотонный · Классика · 15");
  EXPECT_EQ(find("settings-connection"), nullptr);
  shot("settings-tab-demo");

  click(find("settings-server"));
  QQuickItem* text = waitFor("switch-text");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->property("text").toString().contains(" → "));
  EXPECT_EQ(find("switch-remove-profile"), nullptr);
  shot("switch-dialog-demo");
  click(find("switch-cancel"));
  // Depth 1 is the home page alone. The busy flag must drop as well, so that the work begun by the
  // click is over before TearDown.
  ASSERT_TRUE(spinUntil([&] { return nav.depth() == 1 && !tab->busy(); }));
}

TEST_F(Views, AppearanceSheetInLightAndDark) {
  showTab(SettingsSetup{LocalLab::originA(), prefs.get(), &nav, appearance.get(), nullptr, nullptr, nullptr, nullptr,
                        nullptr, Look{}});
  ASSERT_NE(waitFor("settings-look"), nullptr);
  click(find("settings-look"));
  ASSERT_NE(waitFor("look-preview"), nullptr);
  ASSERT_NE(find("apply-look"), nullptr);
  ASSERT_NE(find("accent-0-check"), nullptr);  // the white check on the chosen swatch
  shot("appearance-sheet-light");
  // The number in a name is an index for accent, wallpaper and shape, but the size itself for
  // size: shape-1 gives BubbleShape::round, and size-19 gives 19.
  click(find("accent-4"));
  click(find("wallpaper-4"));
  click(find("shape-1"));
  click(find("size-19"));
  auto* sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->look(), (Look{4, 4, 19, BubbleShape::round}));
  ASSERT_NE(waitFor("wallpaper-4-badge"), nullptr);
  shot("appearance-sheet-chosen");
  // The theme changes while the sheet is open, so its bindings have to follow without a reload.
  appearance->chooseTheme(ThemeMode::Dark);
  click(find("wallpaper-5"));
  shot("appearance-sheet-dark");
  click(find("apply-look"));
  ASSERT_TRUE(spinUntil([&] { return tab->look() == Look{4, 5, 19, BubbleShape::round}; }));
  // The stored order differs from Look's: accent, wallpaper, shape, size. Wallpaper 5 replaced the
  // earlier 4. The list is read at once, so it must be saved by the time the tab reports the new
  // look.
  EXPECT_EQ(prefs->value("chat.look.v2").toStringList(), (QStringList{"4", "5", "round", "19"}));
  shot("settings-tab-after-look");
  appearance->chooseTheme(ThemeMode::Light);
}

TEST_F(Views, ShortWindowScrollsThePreviewAway) {
  window->resize(700, 460);
  auto r = run(chooseLook(nav, Look{7, 2, 15, BubbleShape::classic}, appearance.get()));
  ASSERT_NE(waitFor("look-preview"), nullptr);
  auto* sheet = qobject_cast<AppearanceSheet*>(nav.topModel());
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->pinned());
  shot("appearance-sheet-short");
  click(find("close-look"));
  ASSERT_TRUE(spinUntil([&] { return r->done; }));
  // Two optionals are nested here: `keep` fills the outer one when the task ends, and the inner
  // one is the answer, empty because the sheet was closed without applying.
  EXPECT_FALSE(r->value->has_value());
}

TEST_F(Views, PushPageAfterEnabling) {
  // The fake host answers on the host side of the bus, and ChannelPushHost calls from the app
  // side. Objects built on others are declared after them and so are destroyed first.
  engine::MessageBus bus;
  FakePushHost host(bus.host());
  ChatServer server;
  MemoryStore store;
  auto session = signedIn(server);
  LiveChats hub(*session, nullptr);
  PushClient client(hub, store, std::make_shared<ChannelPushHost>(bus.app()));
  TestClock clock;
  client.setWaiter(clock.waiter());
  auto r = runVoid(openNotifications(nav, client, nullptr));
  QQuickItem* enable = waitFor("push-enable");
  ASSERT_NE(enable, nullptr);
  // The click would go through on a disabled button too, so the test waits until the page really
  // offers it.
  ASSERT_TRUE(spinUntil([&] { return enable->isEnabled(); }));
  EXPECT_EQ(find("push-server-subtitle")->property("text").toString(), "Доступен");
  shot("push-page-unbound");
  click(enable);
  QQuickItem* test = waitFor("push-test");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(find("push-registration-subtitle")->property("text").toString(), "Подтверждена");
  ASSERT_NE(find("push-disable"), nullptr);
  ASSERT_NE(waitFor("push-check"), nullptr);
  shot("push-page-registered");
  click(find("notifications-back"));
  // The page's task holds references to the navigator and the client, so it must end before they
  // go. The clock stops after dispose but before the client is destroyed, which lets the pending
  // waits finish.
  ASSERT_TRUE(spinUntil([&] { return r->done; }));
  client.dispose();
  clock.stop();
}

TEST_F(Views, DesktopPageWithAlertsOn) {
  engine::MessageBus bus;
  FakeDesktopHost host(bus.host());
  FakePushHost push(bus.host());
  ChatServer server;
  MemoryStore store;
  auto session = signedIn(server);
  auto alerts = await(DesktopAlerts::connect(*prefs, *session, std::make_shared<ChannelDesktopHost>(bus.app())));
  ASSERT_NE(alerts, nullptr);
  LiveChats hub(*session, alerts.get());
  PushClient client(hub, store, std::make_shared<ChannelPushHost>(bus.app()));
  TestClock clock;
  client.setWaiter(clock.waiter());
  auto r = runVoid(openNotifications(nav, client, alerts.get()));
  ASSERT_NE(waitFor("desktop-enabled"), nullptr);
  EXPECT_EQ(find("desktop-test"), nullptr);  // off: no test button
  shot("desktop-page-off");
  // Switched on through the controller and not the page, so the test button can appear only if the
  // page follows the change.
  await(alerts->setEnabled(true));
  QQuickItem* test = waitFor("desktop-test");
  ASSERT_NE(test, nullptr);
  {
    // The switch's handle is drawn on the software renderer too: the style
    // draws it as a layer with a shadow effect, which that renderer leaves out.
    QQuickItem* toggle = find("desktop-enabled");
    ASSERT_NE(toggle, nullptr);
    auto* indicator = toggle->property("indicator").value<QQuickItem*>();
    ASSERT_NE(indicator, nullptr);
    spinFor(400);  // the handle's slide
    const QImage image = window->grabWindow();
    const qreal scale = window->effectiveDevicePixelRatio();
    // mapToScene gives logical coordinates while the grabbed image is in device pixels, hence the
    // factor: at scale 2 the scene point (100, 50) is pixel (200, 100).
    auto at = [&](qreal x) {
      const QPointF p = indicator->mapToScene(QPointF(x, indicator->height() / 2)) * scale;
      return image.pixelColor(p.toPoint());
    };
    // When on, the handle rests at the right end: 10 from the right edge falls on it, and 4 from
    // the left is bare track. With no handle drawn both samples would show the track's colour.
    EXPECT_NE(at(indicator->width() - 10), at(4)) << "the handle is missing from the switch turned on";
  }
  click(test);
  QQuickItem* status = waitFor("desktop-test-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->property("text").toString(), "Передано в Windows. Нажмите на уведомление для проверки.");
  shot("desktop-page-tested");
  click(find("notifications-back"));
  ASSERT_TRUE(spinUntil([&] { return r->done; }));
  client.dispose();
  clock.stop();
}

}  // namespace
