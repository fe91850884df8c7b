// The main screens on the demonstration road, in the light and the dark
// theme: the connection page, the sign-in page, the workspace wide and
// narrow, and an open thread. With PELLIX_SHOTS_DIR set every screen is also
// saved there as a PNG (scripts/screenshots.sh).
#include "core/local_lab.h"
#include "core/session.h"
#include "engine/app_entry.h"
#include "engine/messenger.h"
#include "screens/app_root.h"
#include "screens/sign_in_page.h"
#include "support.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

extern "C" int pellixAppMain(const PellixAppStart* start);

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

class Shots : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    bus = std::make_unique<engine::MessageBus>();
    qml = std::make_unique<QQmlApplicationEngine>();
    PellixAppStart start{PELLIX_APP_ABI, qml.get(), &bus->app(), 0, nullptr};
    ASSERT_EQ(pellixAppMain(&start), 0);
    ASSERT_NE(window(), nullptr);
    window()->resize(1200, 800);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    root()->appearance()->chooseTheme(GetParam());
    spinFor(250);  // the theme change
  }
  void TearDown() override {
    if (QQuickWindow* w = window()) {
      root()->appearance()->chooseTheme(1);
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
  static QQuickItem* search(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
    if (!item->isVisible()) return nullptr;
    if (match(item)) return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = search(child, match)) return found;
    return nullptr;
  }
  QQuickItem* top() const {
    return window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem();
  }
  QQuickItem* find(const char* name) const {
    return search(top(), [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); });
  }
  QQuickItem* waitFor(const char* name, int ms = 5000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; }, ms);
    return found;
  }
  QQuickItem* row(const char* title) const {
    QQuickItem* found = nullptr;
    spinUntil(
        [&] {
          found = search(top(), [&](QQuickItem* i) {
            return i->objectName().startsWith(u("chat-")) && i->property("title").toString() == u(title);
          });
          return found != nullptr;
        },
        5000);
    return found;
  }
  static void click(QQuickItem* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QMetaObject::invokeMethod(button, "clicked");
  }
  // Renders the window; saved only when a folder is asked for.
  void shot(const char* name) {
    spinFor(250);  // transitions end
    const QImage image = window()->grabWindow();
    ASSERT_FALSE(image.isNull()) << name;
    const QString dir = qEnvironmentVariable("PELLIX_SHOTS_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    const QString file = dir + u("/") + u(name) + (root()->appearance()->dark() ? u("-dark.png") : u("-light.png"));
    EXPECT_TRUE(image.save(file)) << file.toStdString();
  }

  std::unique_ptr<engine::MessageBus> bus;
  std::unique_ptr<QQmlApplicationEngine> qml;
};

TEST_P(Shots, MainScreens) {
  EXPECT_EQ(root()->appearance()->dark(), GetParam() == 2);
  ASSERT_NE(waitFor("connection"), nullptr);
  shot("connection");

  // The sign-in page of the demonstration realm, as the connection page hands it over.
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
  auto open = [&]() -> QCoro::Task<> { co_await nav->push("signIn", new SignInPage(session, kit, *nav)); };
  open();
  ASSERT_NE(waitFor("sign-in-page"), nullptr);
  shot("sign-in");
  nav->back();
  ASSERT_TRUE(spinUntil([&] { return nav->topName() == "connection"; }));

  // The demonstration workspace, wide then narrow, and a thread.
  ASSERT_NE(waitFor("paste-example"), nullptr);
  click(find("paste-example"));
  ASSERT_TRUE(spinUntil([&] { return find("connect")->isEnabled(); }));
  click(find("connect"));
  ASSERT_NE(waitFor("ask-yes"), nullptr);
  click(find("ask-yes"));
  ASSERT_TRUE(spinUntil([&] { return nav->topName() == "workspace"; }));
  ASSERT_NE(row("Иконки"), nullptr);
  shot("workspace-wide");
  click(row("Иконки"));
  ASSERT_NE(waitFor("thread"), nullptr);
  ASSERT_NE(waitFor("message-slot"), nullptr);
  shot("thread");
  window()->resize(600, 860);
  ASSERT_NE(waitFor("thread-back"), nullptr);
  click(find("thread-back"));
  ASSERT_NE(row("Иконки"), nullptr);
  shot("workspace-narrow");
  window()->resize(1200, 800);
  nav->back();
  ASSERT_TRUE(spinUntil([&] { return nav->topName() == "connection" && !root()->connection()->busy(); }));
}

INSTANTIATE_TEST_SUITE_P(Themes, Shots, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
