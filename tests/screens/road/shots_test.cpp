// The main screens on the demonstration road, in the light and the dark
// theme: the connection page, the sign-in page, the workspace wide and
// narrow, and an open thread. With PELLIX_SHOTS_DIR set every screen is also
// saved there as a PNG (scripts/screenshots.sh).
#include "core/local_lab.h"
#include "core/session.h"
#include "screens/signin/sign_in_page.h"
#include "support.h"

#include "app_window.h"
#include "harness/input.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

class Shots : public AppWindowTest<::testing::TestWithParam<int>, 5000> {
 protected:
  void SetUp() override {
    startApp(1200, 800);
    if (HasFatalFailure()) return;
    root()->appearance()->chooseTheme(GetParam());
    spinFor(250);  // the theme change
  }
  void TearDown() override {
    if (window()) root()->appearance()->chooseTheme(1);
    stopApp();
  }

  static void click(QQuickItem* button) { clickItem(button); }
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
  ASSERT_NE(row(u("Иконки")), nullptr);
  shot("workspace-wide");
  click(row(u("Иконки")));
  ASSERT_NE(waitFor("thread"), nullptr);
  ASSERT_NE(waitFor("message-slot"), nullptr);
  shot("thread");
  window()->resize(600, 860);
  ASSERT_NE(waitFor("thread-back"), nullptr);
  click(find("thread-back"));
  ASSERT_NE(row(u("Иконки")), nullptr);
  shot("workspace-narrow");
  window()->resize(1200, 800);
  nav->closeAll();  // the back key never leaves the workspace; the next case starts at the connection page
  ASSERT_TRUE(spinUntil([&] { return nav->topName() == "connection" && !root()->connection()->busy(); }));
}

INSTANTIATE_TEST_SUITE_P(Themes, Shots, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 2 ? "Dark" : "Light"; });

}  // namespace
