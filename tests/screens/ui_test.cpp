// The views offscreen, started through the app module's exported entry and
// driven by their controls' object names. One screenshot per page goes to
// the build directory for a person to look at.
#include "core/local_lab.h"
#include "core/session.h"
#include "engine/app_entry.h"
#include "engine/messenger.h"
#include "screens/app_root.h"
#include "screens/signin/sign_in_page.h"
#include "support.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

extern "C" int pellixAppMain(const PellixAppStart* start);

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

class Views : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus = new engine::MessageBus;
    qml = new QQmlApplicationEngine;
    PellixAppStart start{PELLIX_APP_ABI, qml, &bus->app(), 0, nullptr};
    rc = pellixAppMain(&start);
  }
  static void TearDownTestSuite() {
    // The window lets go of its scene graph before the engine goes.
    const auto roots = qml->rootObjects();
    if (auto* w = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first())) {
      w->hide();
      w->releaseResources();
    }
    QCoreApplication::processEvents();
    delete qml;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete bus;
  }

  QQuickWindow* window() const {
    const auto roots = qml->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  AppRoot* root() const { return window() ? window()->property("root").value<AppRoot*>() : nullptr; }

  // The visible item with this object name (a hidden page's controls do not count).
  // Walks the visual tree (pages and popups), where QML puts its items.
  QQuickItem* find(const char* name) const {
    return findItem(
        window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem(),
        QLatin1String(name));
  }
  QQuickItem* waitFor(const char* name, int ms = 5000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; }, ms);
    return found;
  }
  static void click(QQuickItem* button) { clickItem(button); }
  void type(const char* field, const QString& text) { typeInto(window(), find(field), text, field); }
  void shot(const QString& name) {
    spinFor(150);  // let transitions end
    saveShot(window(), QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png");
  }

  static inline engine::MessageBus* bus = nullptr;
  static inline QQmlApplicationEngine* qml = nullptr;
  static inline int rc = -1;
};

TEST_F(Views, EntryShowsTheConnectionPageFirst) {
  ASSERT_EQ(rc, 0);
  ASSERT_NE(window(), nullptr);
  EXPECT_FALSE(window()->isVisible());  // the host shows it
  window()->resize(1000, 760);
  window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  ASSERT_NE(root(), nullptr);
  EXPECT_EQ(root()->navigator()->topName(), "connection");
  ASSERT_NE(waitFor("connection"), nullptr);
  EXPECT_FALSE(find("connect")->isEnabled());  // empty field
  EXPECT_EQ(find("route-line")->property("text").toString(), "Напрямую по HTTPS");
  shot("connection-wide");
  window()->resize(420, 820);
  shot("connection-narrow");
  window()->resize(1000, 760);

  // The dark theme, as chosen in the settings; stored for the next start.
  root()->appearance()->chooseTheme(ThemeMode::Dark);
  EXPECT_TRUE(root()->appearance()->dark());
  spinFor(250);  // the 200 ms theme change
  shot("connection-dark");
  EXPECT_EQ(root()->preferences().value("app.theme").toString(), "dark");
  root()->appearance()->chooseTheme(ThemeMode::Light);
}

TEST_F(Views, TypedBadAddressShowsItsErrorLine) {
  type("address", "http://chat.example.org");
  QQuickItem* error = waitFor("address-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->property("text").toString(), "Укажите домен или HTTPS без пути, логина и параметров.");
  EXPECT_FALSE(find("connect")->isEnabled());
  shot("connection-bad-address");
  click(find("clear-address"));
  ASSERT_TRUE(spinUntil([&] { return find("address-error") == nullptr; }));
  EXPECT_EQ(root()->connection()->address(), "");
}

TEST_F(Views, DemoPathReachesTheWorkspace) {
  click(find("paste-example"));
  ASSERT_TRUE(spinUntil([&] { return find("address")->property("text").toString() == LocalLab::hostA(); }));
  EXPECT_EQ(find("route-line")->property("text").toString(), "Демо · без запросов к серверу");
  click(find("connect"));
  ASSERT_NE(waitFor("ask-yes"), nullptr);
  EXPECT_EQ(root()->navigator()->topName(), "ask");
  shot("demo-dialog");
  click(find("ask-yes"));
  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "workspace"; }));
  ASSERT_TRUE(spinUntil([&] { return find("connection") == nullptr; }));  // covered by the workspace
  shot("workspace");
  // Esc and the system back key never leave the workspace: leaving signs the
  // user out, so only a button may.
  QTest::keyClick(window(), Qt::Key_Escape);
  QTest::keySequence(window(), QKeySequence::Back);
  spinFor(300);
  EXPECT_EQ(root()->navigator()->topName(), "workspace");
  EXPECT_FALSE(root()->navigator()->back());
  root()->navigator()->closeAll();  // back to the connection page for the next cases
  ASSERT_TRUE(
      spinUntil([&] { return root()->navigator()->topName() == "connection" && !root()->connection()->busy(); }));
  EXPECT_NE(waitFor("connection"), nullptr);
}

TEST_F(Views, SignInPageShowsTheRefusal) {
  // A discovered session of the demonstration realm, as the connection page hands it over.
  ZulipSession session(RouteGate::demo(&LocalLab::exchange));
  bool discovered = false;
  auto discover = [&]() -> QCoro::Task<> {
    co_await session.discover(LocalLab::originA(), RouteMode::direct);
    discovered = true;
  };
  discover();
  ASSERT_TRUE(spinUntil([&] { return discovered; }));
  MemoryStore store;
  SessionKit kit(root()->preferences(), store, nullptr, nullptr);
  Navigator* nav = root()->navigator();
  std::optional<std::optional<QVariant>> answer;
  auto open = [&]() -> QCoro::Task<> { answer = co_await nav->push("signIn", new SignInPage(session, kit, *nav)); };
  open();
  ASSERT_NE(waitFor("sign-in-page"), nullptr);
  EXPECT_FALSE(find("sign-in")->isEnabled());
  type("email", " demo@pellix.example ");
  type("password", "wrong");
  click(find("sign-in"));
  QQuickItem* error = waitFor("sign-in-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->property("text").toString(), "Проверьте почту и пароль учётной записи Zulip.");
  EXPECT_EQ(find("password")->property("text").toString(), "");
  EXPECT_FALSE(find("sign-in")->isEnabled());
  shot("sign-in");
  type("password", LocalLab::demoPassword());
  click(find("sign-in"));
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(resultAs<bool>(*answer), false);
  EXPECT_TRUE(session.signedIn());
}

}  // namespace
