// The settings tab: its rows in the demonstration, direct and tunnel modes,
// and what the workspace closes with after the server switch and the
// sign-out, with and without removing the tunnel profile.
#include "core/awg_tunnel.h"
#include "core/live_chats.h"
#include "core/local_lab.h"
#include "core/profile_store.h"
#include "core/push_channel.h"
#include "core/push_client.h"
#include "settings_routes.h"
#include "settings_tab.h"
#include "snack_bars.h"
#include "support.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

// The tunnel library is never reached here: the tunnel stays closed.
class ClosedLibrary : public AwgNative {
 public:
  // There is no co_await or co_return here, so this is a plain function: the fault leaves at the
  // call itself, before a task exists.
  QCoro::Task<nlohmann::json> call(nlohmann::json) override { throw Fault::unavailable; }
  QCoro::Task<FileResult> download(nlohmann::json) override { throw Fault::unavailable; }
};

// Places the tab over a "workspace" route and keeps that route's result, so a test can see both
// whether the workspace closed and with which value. Each test picks its mode by calling demo() or
// live() first.
class SettingsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    homeOn(nav);
    nav.define("workspace", QUrl("qrc:/none.qml"));
    // Kept as a raw pointer for the tab and the tests and never deleted here.
    workspace = new RouteModel;
    // The push ends only when the workspace closes, so it is left running and its outcome is kept
    // in closed.
    closed = run(nav.push("workspace", workspace));
    ASSERT_TRUE(workspace->shown());
  }
  // The tab holds raw pointers to most of the other members, so it goes first. The push client
  // exists only after live(), hence the test for null.
  void TearDown() override {
    tab.reset();
    if (push) push->dispose();
    nav.closeAll();
    clock.stop();
  }

  // A live session, optionally on the tunnel route.
  void live(bool tunnel) {
    // The hand-answered gate speaks the direct route; the tab tells the
    // routes apart by the tunnel it is given.
    session = signedIn(server);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    push = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));
    push->setWaiter(clock.waiter());
    if (tunnel) {
      // The tunnel object is what makes this the tunnel route for the tab; on the direct route awg
      // stays empty and the tab is given null.
      awg = AwgTunnel::create(QUrl("https://chat.pellix.test"), store, std::make_shared<ClosedLibrary>());
      // One stored record and the two preferences below are what removing the profile has to
      // clear; the tests look for them afterwards.
      store.records.insert(ProfileStore::key(QUrl("https://chat.pellix.test")), "{}");
      prefs->setValue("vpn.realm", "chat.pellix.test");
      prefs->setValue("privacy.tunnel.v1", true);
    }
    // Built last, because it takes bare pointers to everything made above.
    tab = std::make_unique<SettingsTab>(SettingsSetup{QUrl("https://chat.pellix.test"), prefs.get(), &nav, nullptr,
                                                      workspace, &notices, hub.get(), push.get(), awg.get(), Look{}});
  }
  void demo(const QUrl& origin) {
    // The three nulls are the hub, the push client and the tunnel: without them the tab works as a
    // demonstration.
    tab = std::make_unique<SettingsTab>(
        SettingsSetup{origin, prefs.get(), &nav, nullptr, workspace, &notices, nullptr, nullptr, nullptr, Look{}});
  }

  // Starts the switch and gives its dialog.
  RealmSwitchDialog* ask(bool logout) {
    // Only starts the switch; the dialog appears after the loop has turned. Null means it did not
    // open in time or another model is on top, so callers check the pointer.
    tab->switchRealm(logout);
    if (!spinUntil([&] { return nav.topName() == kRealmSwitchRoute; })) return nullptr;
    return qobject_cast<RealmSwitchDialog*>(nav.topModel());
  }
  std::optional<QString> result() {
    EXPECT_TRUE(spinUntil([&] { return closed->done; }));
    // No value differs from an empty one: a workspace closed without a result gives nullopt, which
    // does not equal QString("").
    return closed->value ? resultAs<QString>(*closed->value) : std::nullopt;
  }

  TestClock clock;
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  Navigator nav;
  SnackBars notices;
  RouteModel* workspace = nullptr;
  std::shared_ptr<Running<std::optional<QVariant>>> closed;
  engine::MessageBus bus;
  FakePushHost host{bus.host()};
  ChatServer server;
  MemoryStore store;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<PushClient> push;
  // Set on the tunnel route only, and declared above the tab so that it outlives it.
  std::shared_ptr<AwgTunnel> awg;
  std::unique_ptr<SettingsTab> tab;
};

TEST_F(SettingsTabTest, DemonstrationRows) {
  demo(LocalLab::originA());
  EXPECT_TRUE(tab->demo());
  EXPECT_EQ(tab->profileName(), demoFullName());
  EXPECT_EQ(tab->profileInitials(), "АС");
  EXPECT_EQ(tab->profileSubtitle(), "Демонстрационный профиль");
  EXPECT_EQ(tab->serverSubtitle(), LocalLab::hostA());
  EXPECT_FALSE(tab->showConnection());
  EXPECT_FALSE(tab->notificationsActive());
  EXPECT_EQ(tab->notificationsSubtitle(), "Недоступны в деморежиме");
  EXPECT_EQ(tab->footer(), "Pellix 0.9.1 · Демо\nТестовые сообщения хранятся только в памяти устройства.");
  // The notification row does nothing without a push client.
  tab->openNotifications();
  // Leaves time for a page that should not open to show itself before the top route is read.
  spinFor(20);
  EXPECT_EQ(nav.topName(), "workspace");
}

TEST_F(SettingsTabTest, DemonstrationSwitchMovesToTheOtherOrganisation) {
  demo(LocalLab::originA());
  RealmSwitchDialog* dialog = ask(false);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), "Сменить сервер?");
  EXPECT_EQ(dialog->text(), LocalLab::hostA() + " → " + LocalLab::hostB() +
                                "\n\nНесохранённые черновики будут удалены. Потребуется новый вход.");
  EXPECT_FALSE(dialog->offersRemoval());
  EXPECT_EQ(dialog->confirmLabel(), "Сменить");
  dialog->confirm();
  // A switch gives the host it moves to: from A the workspace closes with B's host.
  EXPECT_EQ(result(), LocalLab::hostB());
}

// The mirror case, so the target must be worked out from the current origin and cannot be fixed to
// B.
TEST_F(SettingsTabTest, DemonstrationSwitchFromBLeadsToA) {
  demo(LocalLab::originB());
  RealmSwitchDialog* dialog = ask(false);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->text().startsWith(LocalLab::hostB() + " → " + LocalLab::hostA()));
  dialog->confirm();
  EXPECT_EQ(result(), LocalLab::hostA());
}

TEST_F(SettingsTabTest, DemonstrationSignOutReturnsTheAuthority) {
  demo(LocalLab::originA());
  RealmSwitchDialog* dialog = ask(true);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), "Выйти из демочатов?");
  EXPECT_EQ(dialog->text(), LocalLab::hostA() + "\n\nНесохранённые черновики будут удалены. Потребуется новый вход.");
  EXPECT_EQ(dialog->confirmLabel(), "Выйти");
  dialog->confirm();
  // Signing out gives the host being left, so from A the result is A's host, where a switch gives
  // B's.
  EXPECT_EQ(result(), LocalLab::hostA());
}

TEST_F(SettingsTabTest, CancelChangesNothing) {
  demo(LocalLab::originA());
  // The second pass also shows that a cancelled switch leaves the tab ready to start another.
  for (bool logout : {false, true}) {
    RealmSwitchDialog* dialog = ask(logout);
    ASSERT_NE(dialog, nullptr);
    dialog->cancel();
    // The route may be gone before the tab's own call has finished, so idleness is awaited too;
    // the next ask() needs both.
    ASSERT_TRUE(spinUntil([&] { return nav.topName() == "workspace" && !tab->busy(); }));
    EXPECT_TRUE(workspace->shown());
  }
  // Dismissed another way (Escape): the same.
  RealmSwitchDialog* dialog = ask(false);
  ASSERT_NE(dialog, nullptr);
  dialog->leave();
  ASSERT_TRUE(spinUntil([&] { return nav.topName() == "workspace" && !tab->busy(); }));
  EXPECT_TRUE(workspace->shown());
  // The workspace is still open after all three dismissals, so none of them gave it a result.
  EXPECT_FALSE(closed->done);
}

TEST_F(SettingsTabTest, DirectRouteRowsAndResults) {
  live(false);
  EXPECT_FALSE(tab->demo());
  EXPECT_EQ(tab->profileName(), "Анна Петрова");
  EXPECT_EQ(tab->profileInitials(), "АП");
  EXPECT_EQ(tab->userId(), 7);
  EXPECT_EQ(tab->profileSubtitle(), "Напрямую по HTTPS");
  EXPECT_EQ(tab->serverSubtitle(), "chat.pellix.test");
  EXPECT_FALSE(tab->showConnection());
  EXPECT_EQ(tab->notificationsSubtitle(), "Настроить пуш-уведомления");
  EXPECT_FALSE(tab->notificationsActive());
  EXPECT_EQ(tab->footer(), "Pellix 0.9.1");

  // The notification row opens the push page.
  tab->openNotifications();
  ASSERT_TRUE(spinUntil([&] { return nav.topName() == "notifications"; }));
  nav.back();
  // The push page must be gone before the sign-out is asked for, so that the dialog opens over the
  // workspace.
  ASSERT_TRUE(spinUntil([&] { return nav.topName() == "workspace"; }));

  RealmSwitchDialog* dialog = ask(true);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title(), "Выйти из Zulip?");
  EXPECT_FALSE(dialog->offersRemoval());  // no check box on the direct route
  // The setter is ignored when removal is not offered, so a profile cannot be marked for removal
  // by mistake.
  dialog->setRemoveProfile(true);
  EXPECT_FALSE(dialog->removeProfile());
  dialog->confirm();
  EXPECT_EQ(result(), "chat.pellix.test");
  EXPECT_FALSE(push->closed());  // the connection page signs it out
}

TEST_F(SettingsTabTest, DirectRouteSwitchReturnsTheEmptyText) {
  live(false);
  RealmSwitchDialog* dialog = ask(false);
  ASSERT_NE(dialog, nullptr);
  // There is no arrow and no second host here: unlike the demonstration, a live session has no
  // known server to move to.
  EXPECT_EQ(dialog->text(), "chat.pellix.test\n\nНесохранённые черновики будут удалены. Потребуется новый вход.");
  dialog->confirm();
  // The empty text is still a result: it tells a switch without a target from a sign-out, which
  // gives the host.
  EXPECT_EQ(result(), QString(""));
}

TEST_F(SettingsTabTest, TunnelRouteKeepsTheProfileUnlessTicked) {
  live(true);
  EXPECT_EQ(tab->profileSubtitle(), "AmneziaWG");
  EXPECT_TRUE(tab->showConnection());
  EXPECT_EQ(tab->connectionSubtitle(), "AmneziaWG · Нет связи");
  int vpn = 0;
  // The signal arrives during openConnection(), so the counter can be read on the next line
  // without turning the loop.
  QObject::connect(tab.get(), &SettingsTab::vpnSettingsRequested, [&] { ++vpn; });
  tab->openConnection();
  EXPECT_EQ(vpn, 1);

  RealmSwitchDialog* dialog = ask(false);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->offersRemoval());
  EXPECT_FALSE(dialog->removeProfile());  // off at first
  dialog->confirm();
  EXPECT_EQ(result(), QString(""));
  // The record and the preferences are checked apart, because they are stored in different places.
  EXPECT_TRUE(store.records.contains(ProfileStore::key(QUrl("https://chat.pellix.test"))));
  EXPECT_TRUE(prefs->contains("vpn.realm"));
  EXPECT_FALSE(push->closed());
}

TEST_F(SettingsTabTest, TunnelRouteRemovesTheProfileWhenTicked) {
  live(true);
  RealmSwitchDialog* dialog = ask(true);
  ASSERT_NE(dialog, nullptr);
  // Ticked before confirm(), since the choice is read when the dialog closes.
  dialog->setRemoveProfile(true);
  dialog->confirm();
  EXPECT_EQ(result(), "chat.pellix.test");
  EXPECT_TRUE(push->closed());  // signed out before the profile goes
  EXPECT_FALSE(store.records.contains(ProfileStore::key(QUrl("https://chat.pellix.test"))));
  EXPECT_FALSE(prefs->contains("vpn.realm"));
  EXPECT_FALSE(prefs->contains("privacy.tunnel.v1"));
  // A removal that worked is silent; only a failed one puts up a notice.
  EXPECT_FALSE(notices.visible());
}

TEST_F(SettingsTabTest, FailedRemovalIsReportedAndTheSwitchStillHappens) {
  live(true);
  // Set after live() has stored the record, so there is a profile whose removal can fail.
  store.failRemoves = true;
  RealmSwitchDialog* dialog = ask(false);
  ASSERT_NE(dialog, nullptr);
  dialog->setRemoveProfile(true);
  dialog->confirm();
  // The same empty text as a switch that removes nothing: the failure is told in the notice, not
  // in the result.
  EXPECT_EQ(result(), QString(""));
  EXPECT_TRUE(notices.visible());
  EXPECT_EQ(notices.text(), "Профиль VPN не удалён. Повторите в настройках.");
  // The preferences go even when the stored profile could not.
  EXPECT_FALSE(prefs->contains("vpn.realm"));
}

}  // namespace
