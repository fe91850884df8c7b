// The settings tab inside the whole app, offscreen through the app module's
// entry in the demonstration mode: the server switch that leads to the other
// organisation, and the chat look that is stored under "chat.look.v2", read
// back after a restart, and taken from the older "chat.look" value.
#include "app_root.h"
#include "core/chat_book.h"
#include "core/local_lab.h"
#include "engine/app_entry.h"
#include "engine/messenger.h"
#include "support.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/pictures.h"
#include "harness/text.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

extern "C" int pellixAppMain(const PellixAppStart* start);

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

class AppSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings stored;
    stored.clear();
    stored.sync();
  }
  void TearDown() override { stop(); }

  // Starts the app as the host does; a second start is a restart.
  void start() {
    stop();
    bus = std::make_unique<engine::MessageBus>();
    qml = std::make_unique<QQmlApplicationEngine>();
    PellixAppStart args{PELLIX_APP_ABI, qml.get(), &bus->app(), 0, nullptr};
    ASSERT_EQ(pellixAppMain(&args), 0);
    ASSERT_NE(window(), nullptr);
    window()->resize(1100, 760);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    ASSERT_NE(waitFor("connection"), nullptr);
  }
  void stop() {
    if (!qml) return;
    // Back to the connection page first, so the attempt ends and tears down.
    if (window() && root()) {
      root()->navigator()->closeAll();
      EXPECT_TRUE(spinUntil([&] { return !root()->connection()->busy(); }));
    }
    if (QQuickWindow* w = window()) {
      w->hide();
      w->releaseResources();
    }
    QCoreApplication::processEvents();
    qml.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bus.reset();
  }

  QQuickWindow* window() const {
    const auto roots = qml->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  AppRoot* root() const { return window()->property("root").value<AppRoot*>(); }
  QQuickItem* top() const {
    return window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem();
  }
  QQuickItem* find(const char* name) const {
    return searchItem(top(), [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); });
  }
  QQuickItem* waitFor(const char* name, int ms = 5000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; }, ms);
    return found;
  }
  QQuickItem* row(const QString& title, int ms = 5000) const {
    QQuickItem* found = nullptr;
    spinUntil(
        [&] {
          found = searchItem(top(), [&](QQuickItem* i) {
            return i->objectName().startsWith(u("chat-")) && i->property("title").toString() == title;
          });
          return found != nullptr;
        },
        ms);
    return found;
  }
  static void click(QQuickItem* button) { clickItem(button); }
  QString textOf(const char* name) const {
    QQuickItem* item = waitFor(name);
    return item ? item->property("text").toString() : QString();
  }
  void shot(const QString& name) {
    spinFor(200);
    saveShot(window(), u(PELLIX_SHOT_DIR "/") + name + u(".png"));
  }

  // From the connection page into the demonstration workspace of the
  // organisation in the address field, then its settings tab.
  void enterDemo() {
    ASSERT_TRUE(spinUntil([&] { return find("connect") && find("connect")->isEnabled(); }));
    click(find("connect"));
    ASSERT_NE(waitFor("ask-yes"), nullptr);
    click(find("ask-yes"));
    ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "workspace"; }));
    ASSERT_NE(waitFor("tab-4"), nullptr);
    click(find("tab-4"));
    ASSERT_NE(waitFor("settings-tab"), nullptr);
  }
  void pasteExampleAndEnter() {
    ASSERT_NE(waitFor("paste-example"), nullptr);
    click(find("paste-example"));
    enterDemo();
  }
  void signOut() {
    click(waitFor("settings-logout"));
    click(waitFor("switch-confirm"));
    ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "connection"; }));
  }

  // A conversation title that only one organisation's book has.
  static QString onlyIn(bool second) {
    ChatBook mine(second), other(!second);
    for (const ConversationPtr& c : mine.chats) {
      bool shared = false;
      for (const ConversationPtr& o : other.chats) shared = shared || o->title == c->title;
      if (!shared) return c->title;
    }
    return {};
  }

  std::unique_ptr<engine::MessageBus> bus;
  std::unique_ptr<QQmlApplicationEngine> qml;
};

TEST_F(AppSettings, DemonstrationServerSwitchMovesToTheOtherOrganisation) {
  const QString onlyA = onlyIn(false), onlyB = onlyIn(true);
  ASSERT_FALSE(onlyA.isEmpty());
  ASSERT_FALSE(onlyB.isEmpty());
  start();
  pasteExampleAndEnter();
  EXPECT_EQ(textOf("settings-server-subtitle"), LocalLab::hostA());
  shot(u("app-settings-tab-a"));

  click(find("settings-server"));
  ASSERT_NE(waitFor("switch-text"), nullptr);
  EXPECT_EQ(root()->navigator()->topModel()->property("title").toString(), u("Сменить сервер?"));
  click(find("switch-confirm"));
  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "connection"; }));

  // The page now holds B's host in the demonstration mode, and remembers it.
  ConnectionPage* page = root()->connection();
  ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->address(), LocalLab::hostB());
  EXPECT_TRUE(page->demo());
  EXPECT_FALSE(page->viaVpn());
  EXPECT_EQ(textOf("route-line"), u("Демо · без запросов к серверу"));
  EXPECT_EQ(root()->preferences().value(u("lab.server")).toString(), LocalLab::hostB());
  EXPECT_FALSE(root()->preferences().value(u("via.vpn")).toBool());

  enterDemo();
  EXPECT_EQ(textOf("settings-server-subtitle"), LocalLab::hostB());
  click(find("tab-0"));
  EXPECT_NE(row(onlyB), nullptr);
  EXPECT_EQ(row(onlyA, 300), nullptr);
  shot(u("app-workspace-b"));
}

TEST_F(AppSettings, TheLookIsStoredAndSurvivesARestart) {
  start();
  pasteExampleAndEnter();
  click(waitFor("settings-look"));
  ASSERT_NE(waitFor("look-preview"), nullptr);
  click(find("accent-6"));
  click(find("wallpaper-3"));
  click(find("shape-2"));
  click(find("size-17"));
  click(find("apply-look"));
  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "workspace"; }));
  // The sheet closes first; the look is stored and applied right after.
  ASSERT_TRUE(spinUntil([&] { return root()->preferences().contains(u("chat.look.v2")); }));
  const QString subtitle = textOf("settings-look-subtitle");
  EXPECT_NE(subtitle, u("Синий · Однотонный · Классика · 15"));
  EXPECT_TRUE(subtitle.endsWith(u(" · 17"))) << subtitle.toStdString();
  const QStringList stored = root()->preferences().value(u("chat.look.v2")).toStringList();
  ASSERT_EQ(stored.size(), 4);
  EXPECT_EQ(stored[0], u("6"));
  EXPECT_EQ(stored[1], u("3"));
  EXPECT_EQ(stored[3], u("17"));

  // A restart of the app brings the same look back.
  start();
  ASSERT_NE(waitFor("paste-example"), nullptr);
  click(find("paste-example"));
  enterDemo();
  EXPECT_EQ(textOf("settings-look-subtitle"), subtitle);
}

TEST_F(AppSettings, TheOlderLookValueIsRead) {
  {
    QSettings stored;
    stored.setValue(u("chat.look"), u("7"));  // accent 3, wallpaper 1
    stored.sync();
  }
  start();
  pasteExampleAndEnter();
  const QString subtitle = textOf("settings-look-subtitle");
  EXPECT_TRUE(subtitle.contains(u(" · Градиент · Классика · 15"))) << subtitle.toStdString();
  EXPECT_FALSE(subtitle.startsWith(u("Синий"))) << subtitle.toStdString();
  // Nothing is rewritten until the user chooses a look.
  EXPECT_FALSE(root()->preferences().contains(u("chat.look.v2")));
}

}  // namespace
