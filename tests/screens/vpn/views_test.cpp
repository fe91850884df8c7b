// The VPN page, the consent dialog and the privacy page offscreen, driven by
// their controls' object names over a tunnel session on a scripted library.
// One screenshot per view goes to the build directory.
#include "app_appearance.h"
#include "app_root.h"
#include "core/awg_tunnel.h"
#include "core/profile_store.h"
#include "navigator.h"
#include "privacy/privacy_page.h"
#include "route_fakes.h"
#include "run_task.h"
#include "vpn/vpn_page.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/pictures.h"
#include "harness/waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace pellix::screens {
namespace {

using namespace pellix::screens::testing;

using Json = nlohmann::json;
using pellix::testing::ManualClock;
using pellix::testing::MemoryStore;
using pellix::testing::runTask;
using pellix::testing::ScriptedAwg;

const QUrl kOrigin(QStringLiteral("https://chat.example.org"));
const QString kProfile = QStringLiteral("[Interface]\nPrivateKey = stored\n");

const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
import Pellix.Screens
ApplicationWindow {
    id: window
    width: 820; height: 760; visible: true
    required property Navigator navigator
    required property AppAppearance appearance
    color: appearance.surface
    RouteHost { anchors.fill: parent; navigator: window.navigator; appearance: window.appearance }
}
)";

// All but the missing-text test start a page through vpnPage or consent, click its controls by
// object name, and read the outcome from an Answer.
class Views : public ::testing::Test {
 protected:
  // Qt Quick Controls needs its style before the first Controls import loads, so this runs once,
  // ahead of the first window.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }

  void SetUp() override {
    native = std::make_shared<ScriptedAwg>();
    // openReply is read when the call comes, not copied here, so a test can change the reply after
    // SetUp has run. An op other than "open" gets an empty object.
    native->answer = [this](const Json& r) -> Json {
      if (r["op"] == "open") return openReply;
      return Json::object();
    };
    tunnel = AwgTunnel::create(kOrigin, store, native, clock.clock());
    navigator_ = std::make_unique<Navigator>();
    navigator = navigator_.get();
    navigator->define(QStringLiteral("home"), QUrl::fromLocalFile(QStringLiteral(PELLIX_TEST_DIR "/Home.qml")));
    navigator->define(QStringLiteral("ask"), screenUrl(QStringLiteral("qml/AskDialog.qml")), true);
    navigator->setHome(QStringLiteral("home"), new RouteModel);
    appearance_ = std::make_unique<AppAppearance>(settings);
    appearance = appearance_.get();
    qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Initial properties apply to objects created by a later load, so this call has to stay ahead
    // of loadData; otherwise the two required properties would be unset and no window would
    // appear.
    qml.setInitialProperties({{QStringLiteral("navigator"), QVariant::fromValue(navigator)},
                              {QStringLiteral("appearance"), QVariant::fromValue(appearance)}});
    qml.loadData(kWindow, QUrl(QStringLiteral("qrc:/pellix-test/Window.qml")));
    ASSERT_NE(window(), nullptr);
  }
  void TearDown() override {
    // Closing the routes lets a coroutine still waiting on a page finish, and the short spin gives
    // it event loop time while the fixture's members are alive. FailedCheckShowsTheAttempts ends
    // with its page still open.
    navigator->closeAll();
    spinFor(50);
  }

  QQuickWindow* window() const {
    const auto roots = qml.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  QQuickItem* find(const char* name) const {
    QQuickItem* top =
        window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem();
    return findItem(top, QLatin1String(name));
  }
  // The predicate stores its last lookup in found, so a timeout returns null; callers assert on
  // the result before using it.
  QQuickItem* waitFor(const char* name, int ms = 5000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; }, ms);
    return found;
  }
  bool gone(const char* name, int ms = 5000) const {
    return spinUntil([&] { return find(name) == nullptr; }, ms);
  }
  static void click(QQuickItem* button) { clickItem(button); }
  // A missing item reads as an empty string, so a failed lookup shows up as a text mismatch and
  // not as a null dereference.
  static QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
  void shot(const QString& name) {
    spinFor(150);
    saveShot(window(), QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png");
  }

  void storeProfile() { runTask(ProfileStore(kOrigin, store).write(kProfile, QStringLiteral("home.conf"), clock.now)); }

  // Shared between the test and the coroutine, so a coroutine that resumes after the test body has
  // returned still writes to live memory. done is separate because yes == false alone cannot tell
  // a refusal from a page that is still open.
  struct Answer {
    bool done = false;
    std::optional<VpnResult> vpn;
    bool yes = false;
  };
  // A coroutine keeps its parameters in its frame across co_await, so they are taken by value or
  // pointer; a reference to a caller's temporary would dangle.
  static QCoro::Task<> vpnPage(Navigator* nav, std::shared_ptr<AwgTunnel> tunnel, ProfilePicker picker,
                               std::shared_ptr<Answer> out) {
    out->vpn = co_await openVpnPage(*nav, std::move(tunnel), true, std::move(picker));
    out->done = true;
  }
  static QCoro::Task<> consent(Navigator* nav, std::shared_ptr<Answer> out) {
    out->yes = co_await confirmTunnel(*nav, kOrigin);
    out->done = true;
  }
  static QCoro::Task<std::optional<PickedProfile>> give(PickedProfile p) { co_return p; }

  QSettings settings{QStringLiteral("pellix-test"), QStringLiteral("vpn-views")};
  MemoryStore store;
  ManualClock clock;
  std::shared_ptr<ScriptedAwg> native;
  std::shared_ptr<AwgTunnel> tunnel;
  // Destroyed after the engine that shows them.
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<AppAppearance> appearance_;
  Navigator* navigator = nullptr;
  AppAppearance* appearance = nullptr;
  QQmlApplicationEngine qml;
  Json openReply = {{"status", 200}, {"body", Json::object()}};
};

TEST_F(Views, PickCheckAndBackBlockedWhileBusy) {
  storeProfile();
  runTask(tunnel->ensureReady());
  auto answer = std::make_shared<Answer>();
  // The returned task is dropped, not awaited. The coroutine goes on from the event loop while the
  // test spins, and its result arrives through the shared answer.
  vpnPage(
      navigator, tunnel,
      [] { return give(PickedProfile(QStringLiteral("office.conf"), QStringLiteral("[Interface]\n"))); }, answer);
  ASSERT_NE(waitFor("vpn-page"), nullptr);
  ASSERT_NE(waitFor("vpn-back"), nullptr);  // shown once loaded
  EXPECT_EQ(text(find("vpn-profile-name")), QStringLiteral("home.conf"));
  EXPECT_EQ(text(find("vpn-profile-state")), QStringLiteral("VPN подключён"));
  EXPECT_EQ(text(find("vpn-last-check")), QStringLiteral("Последняя проверка · 2025-03-01 14:05"));
  EXPECT_EQ(text(find("vpn-verify")), QStringLiteral("Проверить"));
  EXPECT_NE(find("vpn-remove"), nullptr);
  shot(QStringLiteral("vpn-verified"));

  click(find("vpn-file-other"));
  ASSERT_NE(waitFor("vpn-keeps-old"), nullptr);
  EXPECT_EQ(text(find("vpn-profile-name")), QStringLiteral("office.conf"));
  EXPECT_EQ(text(find("vpn-profile-state")), QStringLiteral("Ещё не сохранён"));
  EXPECT_EQ(text(find("vpn-verify")), QStringLiteral("Проверить и сохранить"));
  EXPECT_NE(find("vpn-cancel-pick"), nullptr);
  EXPECT_EQ(find("vpn-remove"), nullptr);
  shot(QStringLiteral("vpn-picked"));

  // While it checks: no back button, back does nothing, buttons disabled.
  native->delayMs["open"] = 400;
  // The delay has to be set before this click. It holds the "open" call for 400 ms, long enough to
  // look at the busy page; the shot below already spends 150 ms of that.
  click(find("vpn-verify"));
  ASSERT_NE(waitFor("vpn-progress"), nullptr);
  EXPECT_EQ(find("vpn-back"), nullptr);
  EXPECT_FALSE(navigator->back());
  EXPECT_FALSE(find("vpn-verify")->isEnabled());
  EXPECT_FALSE(find("vpn-file-other")->isEnabled());
  shot(QStringLiteral("vpn-checking"));
  EXPECT_TRUE(spinUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->vpn, VpnResult::connected);
  EXPECT_TRUE(gone("vpn-page"));
}

TEST_F(Views, FailedCheckShowsTheAttempts) {
  storeProfile();
  openReply = Json::parse(R"({"error":"handshake","attempts":[{"family":4,"sent":3,"received":0,"issue":"io"}]})");
  auto answer = std::make_shared<Answer>();
  vpnPage(navigator, tunnel, {}, answer);
  ASSERT_NE(waitFor("vpn-back"), nullptr);
  click(find("vpn-verify"));
  QQuickItem* error = waitFor("vpn-error");
  ASSERT_NE(error, nullptr);
  // Built from the single attempt in the reply: number 1, family 4 as IPv4, 3 sent, 0 received and
  // issue "io" as the UDP error. Only the ending is compared, so the text before it is left open.
  EXPECT_TRUE(text(error).endsWith(QStringLiteral("Попытка 1 · IPv4 · ↑ 3  ↓ 0 · ошибка UDP")));
  shot(QStringLiteral("vpn-failed"));
  EXPECT_FALSE(answer->done);
}

TEST_F(Views, RemoveDialog) {
  storeProfile();
  auto answer = std::make_shared<Answer>();
  vpnPage(navigator, tunnel, {}, answer);
  ASSERT_NE(waitFor("vpn-back"), nullptr);
  click(find("vpn-remove"));
  ASSERT_NE(waitFor("ask-text"), nullptr);
  EXPECT_TRUE(text(find("ask-text")).startsWith(QStringLiteral("Вы выйдете из Zulip.")));
  shot(QStringLiteral("vpn-remove-dialog"));
  click(find("ask-cancel"));
  EXPECT_TRUE(gone("ask-text"));
  ASSERT_NE(waitFor("vpn-remove"), nullptr);
  EXPECT_FALSE(answer->done);

  click(find("vpn-remove"));
  ASSERT_NE(waitFor("ask-remove"), nullptr);
  click(find("ask-remove"));
  EXPECT_TRUE(spinUntil([&] { return answer->done; }));
  EXPECT_EQ(answer->vpn, VpnResult::removed);
  // Reads through a new ProfileStore over the same memory store, so the check is on what is
  // stored, not on what the page shows.
  EXPECT_FALSE(runTask(ProfileStore(kOrigin, store).read()).has_value());
}

TEST_F(Views, ConsentWithThePrivacyPageAbove) {
  auto answer = std::make_shared<Answer>();
  consent(navigator, answer);
  ASSERT_NE(waitFor("consent-host"), nullptr);
  EXPECT_EQ(text(find("consent-host")), QStringLiteral("chat.example.org"));
  shot(QStringLiteral("consent"));

  click(find("consent-privacy"));
  ASSERT_NE(waitFor("privacy-page"), nullptr);
  ASSERT_NE(waitFor("privacy-text"), nullptr);
  EXPECT_TRUE(gone("consent-host"));  // hidden while the page covers it
  shot(QStringLiteral("privacy"));
  click(find("privacy-back"));
  EXPECT_TRUE(gone("privacy-page"));
  ASSERT_NE(waitFor("consent-host"), nullptr);
  EXPECT_FALSE(answer->done);

  click(find("consent-continue"));
  EXPECT_TRUE(spinUntil([&] { return answer->done; }));
  EXPECT_TRUE(answer->yes);
  EXPECT_TRUE(gone("consent-host"));

  // A second Answer is needed, since done is already true in the first and the wait below would
  // end at once.
  auto cancelled = std::make_shared<Answer>();
  consent(navigator, cancelled);
  ASSERT_NE(waitFor("consent-cancel"), nullptr);
  click(find("consent-cancel"));
  EXPECT_TRUE(spinUntil([&] { return cancelled->done; }));
  EXPECT_FALSE(cancelled->yes);
}

TEST_F(Views, MissingPrivacyText) {
  const QString kept = PrivacyText::assetPath();
  // assetPath returns a reference, so this assignment changes the path for the whole process; the
  // copy in kept is put back at the end for later tests.
  PrivacyText::assetPath() = QStringLiteral("/nonexistent/privacy-ru.md");
  openPrivacy(*navigator);
  QQuickItem* failed = waitFor("privacy-failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(text(failed), QStringLiteral("Не удалось открыть текст политики."));
  EXPECT_EQ(find("privacy-text"), nullptr);
  PrivacyText::assetPath() = kept;
}

}  // namespace
}  // namespace pellix::screens

int main(int argc, char** argv) {
  // The platform plugin is chosen when QGuiApplication is constructed, so the variable must be set
  // before that; a value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
