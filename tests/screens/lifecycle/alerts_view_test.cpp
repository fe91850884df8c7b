// Desktop alerts end to end in the workspace's views, offscreen: the user
// turns them on in the settings tab, shows the test and clicks it, then
// clicks the toast of a new message and lands in its conversation at that
// message. The host's side is its own desktop-channel logic over a stand-in
// platform that records the toasts and clicks them; the server is answered
// by hand.
#include "app_appearance.h"
#include "core/desktop_alerts.h"
#include "core/live_chats.h"
#include "core/live_desktop_channel.h"
#include "core/push_channel.h"
#include "core/push_client.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "fake_gate.h"
#include "host/core/desktop.h"
#include "live_support.h"
#include "navigator.h"
#include "workspace.h"
#include "workspace_life_cycle.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/live_gate.h"
#include "harness/pictures.h"
#include "harness/server_answers.h"
#include "harness/text.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pellix;
using namespace pellix::screens;
using lt::FakeGate;
using nlohmann::json;

namespace {

using namespace pellix::screens::testing;

constexpr qint64 kOwnId = 7;

// A one-paragraph text, its time after its id.
json directMessage(qint64 id, qint64 sender, const char* name, const char* text) {
  return pellix::screens::testing::directMessage(id, sender, name, std::string("<p>") + text + "</p>", 1766300000 + id);
}

json page(json messages) { return messagesPage(std::move(messages), true, true); }

class NoStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

// The platform under the host's desktop channel: toasts are recorded, and
// the test clicks them through the host's own logic.
struct StandInPlatform : host::DesktopPlatform {
  std::vector<std::string> toasts;
  int windowShown = 0;
  bool startup = false;
  std::int64_t clock = 0;
  std::function<void(const std::string&, engine::Value)> send;

  bool trayPresent() override { return true; }
  bool isStartupEnabled() override { return startup; }
  bool setStartupEnabled(bool on) override {
    startup = on;
    return true;
  }
  bool notificationsBlocked() override { return false; }
  bool toastRouteOpen() override { return true; }
  Toast showToast(const std::string& tag) override {
    toasts.push_back(tag);
    return Toast::shown;
  }
  bool showBalloon() override { return false; }
  void hideBalloon() override {}
  void removeToasts(const std::string&) override {}
  void openNotificationSettings() override {}
  void showMainWindow() override { ++windowShown; }
  std::int64_t monotonicNanos() override { return clock += 1000; }
  void sendToApp(const std::string& method, engine::Value argument) override { send(method, std::move(argument)); }
};

// The host program's end of "dev.pellix/desktop".
struct HostDesktop {
  explicit HostDesktop(engine::Messenger& host) : channel(host, kDesktopChannel), desktop(platform) {
    platform.send = [this](const std::string& method, engine::Value argument) {
      channel.invokeMethod(method, std::move(argument), [](engine::Reply) {});
    };
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      desktop.handleCall(call, *r);
    });
  }
  // A click on the toast with that tag.
  void click(const std::string& tag) { desktop.openFromNotification(tag); }

  StandInPlatform platform;
  engine::MethodChannel channel;
  host::Desktop desktop;
};

const QByteArray kWindow = pellix::screens::testing::routeWindowQml({.accent = false, .background = false});

class AlertsView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    signInOverGate(session);
    key = DesktopAlerts::preferenceKey(RouteMode::direct, QUrl(u("https://chat.pellix.test")), kOwnId);
    alerts = std::make_unique<DesktopAlerts>(*prefs, kOwnId, key, std::make_shared<ChannelDesktopHost>(bus.app()));
    hub = std::make_unique<LiveChats>(session, alerts.get());
    hub->setWaiter([this](std::chrono::milliseconds) { return pauses.pause(); });
    push = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));

    appearance = shotAppearance(*prefs);
    nav = std::make_unique<Navigator>();
    WorkspaceSetup setup;
    setup.realm = QUrl(u("https://chat.pellix.test"));
    setup.preferences = prefs.get();
    setup.appearance = appearance.get();
    setup.live = hub.get();
    setup.push = push.get();
    ws = homeWorkspace(*nav, setup);
    LifeCycleSetup hooks;
    hooks.workspace = ws;
    hooks.push = push.get();
    hooks.navigator = nav.get();
    hooks.preferences = prefs.get();
    new WorkspaceLifeCycle(std::move(hooks));

    engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    failOnWarnings(*engine);
    window.reset(makeWindow(
        *engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
        {{u("navigator"), QVariant::fromValue(nav.get())}, {u("appearance"), QVariant::fromValue(appearance.get())}},
        /*engineOwns=*/false));
    ASSERT_NE(window, nullptr);
    ASSERT_NE(waitFor("workspace"), nullptr);
  }

  void TearDown() override {
    stopLive(gate, hub.get(), pauses);
    window.reset();
    engine.reset();
    nav.reset();  // the workspace and its life cycle with it
    push->dispose();
    lt::settle(50);
  }

  // Registration, then the first window: Вера (9) and Глеб (11).
  void connect() {
    ASSERT_TRUE(answerRegistration(gate));
    auto window = gate.openFor("GET", "messages");
    ASSERT_TRUE(window);
    FakeGate::answer(window, page(history));
  }
  // Answers every message window that waits with the server's history.
  void answerWindows() {
    for (const auto& h : gate.open())
      if (h->request.is("GET", "messages")) {
        const QString anchor = h->request.query.value(u("anchor"));
        json messages = json::array();
        for (const json& m : history)
          if (anchor != u("53") || m["id"] == 53) messages.push_back(m);
        FakeGate::answer(h, page(messages));
      }
  }

  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  QQuickItem* waitFor(const char* name, int ms = 5000) const {
    QQuickItem* found = nullptr;
    lt::spinUntil([&] { return (found = find(u(name))) != nullptr; }, ms);
    return found;
  }
  QString textOf(const char* name) const {
    QQuickItem* item = waitFor(name);
    return item ? item->property("text").toString() : QString();
  }
  static void click(QQuickItem* button) { clickItem(button); }
  void shot(const QString& name) {
    lt::settle(200);
    saveShot(window.get(), u(PELLIX_SHOT_DIR "/") + name + u(".png"));
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  QString key;  // the alerts switch of this account
  FakeGate gate;
  ZulipSession session{gate.gate()};
  engine::MessageBus bus;
  HostDesktop host{bus.host()};
  NoStore store;
  std::unique_ptr<DesktopAlerts> alerts;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<PushClient> push;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Navigator> nav;
  Workspace* ws = nullptr;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  HeldPauses pauses;
  json history = json::array({directMessage(40, 9, "Вера", "Привет"), directMessage(41, 11, "Глеб", "Здравствуйте")});
};

TEST_F(AlertsView, TurnedOnTestedAndAClickedAlertOpensItsConversationAtItsMessage) {
  connect();
  click(waitFor("tab-4"));
  click(waitFor("settings-notifications"));

  // Off at first: no test button.
  QQuickItem* toggle = waitFor("desktop-enabled");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->property("checked").toBool());
  EXPECT_EQ(find(u("desktop-test")), nullptr);
  QMetaObject::invokeMethod(toggle, "toggle");
  QMetaObject::invokeMethod(toggle, "toggled");
  ASSERT_TRUE(lt::spinUntil([&] { return alerts->enabled(); }));
  EXPECT_TRUE(prefs->value(key).toBool());

  // The test toast, shown by the host and then clicked there.
  QQuickItem* test = waitFor("desktop-test");
  ASSERT_NE(test, nullptr);
  ASSERT_TRUE(lt::spinUntil([&] { return test->isEnabled(); }));
  click(test);
  ASSERT_TRUE(lt::spinUntil([&] { return host.platform.toasts.size() == 1; }));
  EXPECT_EQ(textOf("desktop-test-status"), u("Передано в Windows. Нажмите на уведомление для проверки."));
  shot(u("alerts-test-shown"));
  host.click(host.platform.toasts[0]);
  ASSERT_TRUE(lt::spinUntil([&] { return textOf("desktop-test-status") == u("Нажатие подтверждено."); }));
  EXPECT_EQ(ws->notices()->text(), u("Тестовое уведомление получено на устройстве."));
  EXPECT_EQ(host.platform.windowShown, 1);
  shot(u("alerts-test-confirmed"));

  // Вера writes while the notification page still covers the workspace.
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  const json fresh = directMessage(53, 9, "Вера", "Созвонимся в пять?");
  history.push_back(fresh);
  json event = {{"type", "message"}, {"id", 0}, {"flags", json::array()}, {"message", fresh}};
  FakeGate::answer(poll, {{"result", "success"}, {"msg", ""}, {"events", json::array({event})}});
  ASSERT_TRUE(lt::spinUntil([&] { return host.platform.toasts.size() == 2; }));
  answerWindows();

  host.click(host.platform.toasts[1]);
  // The push client fetches the message to find its conversation.
  ASSERT_TRUE(lt::spinUntil([&] {
    for (const auto& h : gate.open())
      if (h->request.is("GET", "messages") && h->request.query.value(u("anchor")) == u("53")) return true;
    return false;
  }));
  answerWindows();
  ASSERT_TRUE(lt::spinUntil([&] { return ws->selected() != nullptr && nav->isTop(ws); }));
  EXPECT_EQ(ws->tab(), Workspace::Tab::Chats);
  EXPECT_EQ(ws->selected()->title, u("Вера"));
  EXPECT_EQ(hub->focusedMessageId(), 53);

  // The views: the chats tab, the thread of Вера at the clicked message.
  ASSERT_TRUE(lt::spinUntil([&] {
    answerWindows();
    return find(u("bubble-53")) != nullptr;
  }));
  EXPECT_EQ(textOf("pane-title"), u("Чаты"));
  EXPECT_EQ(textOf("thread-title"), u("Вера"));
  EXPECT_EQ(find(u("desktop-enabled")), nullptr);  // the page above is gone
  shot(u("alert-opened-conversation"));
}

}  // namespace
