// The notification pages' texts for each state of the push client and of
// the desktop alerts: the real PushClient and DesktopAlerts over a signed-in
// session, with the host program's side answered on real method channels.
#include "core/desktop_alerts.h"
#include "core/live_chats.h"
#include "core/live_desktop_channel.h"
#include "core/push_channel.h"
#include "core/push_client.h"
#include "notification_pages.h"
#include "settings_routes.h"
#include "support.h"

#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

// Checks what the notification pages show by driving a real PushClient, and for the second fixture
// a real DesktopAlerts, against fakes on the far end of one message bus and a fake chat server. A
// test sets the fakes' answers, acts on the page, turns the event loop until the client or the
// alerts are idle, then reads texts and request counts. The fixtures differ in what the page is
// given: without alerts it covers server registration, with them it hands out a desktop model.
// Answers must be set before the check that reads them, and the page must go before its client is
// disposed.
class PushPageTest : public ::testing::Test {
 protected:
  // Works from the inside out: the session feeds the hub, the hub feeds the client. No page is
  // made here, so a test can still change the fakes before the first check.
  void SetUp() override {
    session = signedIn(server);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    // The client talks through the app end of the bus while the fake answers on the host end, so
    // each request crosses a real channel and needs the event loop to turn.
    client = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));
    client->setWaiter(clock.waiter());
  }
  // The page was built on a reference to the client, so it is destroyed first; the clock that
  // serves the client's waits is stopped last.
  void TearDown() override {
    page.reset();
    client->dispose();
    clock.stop();
  }
  // The page as the settings row opens it; its first frame runs one check.
  void open() {
    page = std::make_unique<PushPage>(*client);
    // Waiting for the request as well as for idleness matters: before the first frame the client
    // has not begun, and "not busy" alone could hold too early. A failed ASSERT here leaves only
    // this helper, and the test body goes on.
    ASSERT_TRUE(spinUntil([&] { return host.count("status") >= 1 && !client->busy(); }));
  }
  // Call it after an action that makes the client busy at once; it waits for the end of the work,
  // not for its start.
  void idle() {
    ASSERT_TRUE(spinUntil([&] { return !client->busy(); }));
  }

  // Declaration order carries the lifetimes: members are destroyed in reverse, so page, client,
  // hub and session go before the store, server and bus they were built on.
  TestClock clock;
  engine::MessageBus bus;
  // Its initialiser uses the bus, so it has to stay declared below it.
  FakePushHost host{bus.host()};
  ChatServer server;
  MemoryStore store;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<PushClient> client;
  std::unique_ptr<PushPage> page;
};

// Builds the page directly instead of through open(), so the expectations up to idle() run before
// the event loop has had a turn and see the starting texts.
TEST_F(PushPageTest, BeforeTheFirstCheck) {
  page = std::make_unique<PushPage>(*client);
  EXPECT_EQ(page->desktop(), nullptr);
  EXPECT_EQ(page->permissionSubtitle(), "Не запрашивалось");
  EXPECT_FALSE(page->permissionGood());
  EXPECT_EQ(page->serverTitle(), "chat.pellix.test");
  EXPECT_EQ(page->serverSubtitle(), "Не проверен");
  EXPECT_EQ(page->registrationSubtitle(), "Выключена");
  EXPECT_TRUE(page->showEnable());
  EXPECT_FALSE(page->canEnable());  // the module has not offered this build yet
  EXPECT_EQ(page->enableText(),
            "При включении сервер chat.pellix.test получит токен устройства для доставки через системную службу "
            "уведомлений. Правила оповещений задаются в Zulip.");
  EXPECT_FALSE(page->showTest());
  EXPECT_FALSE(page->showDisable());
  EXPECT_EQ(page->lastCheck(), "");
  idle();
}

// Opening the page may ask for the permission state and the server's capabilities, but must not
// fetch a device token or register: those wait for enable().
TEST_F(PushPageTest, FirstFrameChecksWithoutEnabling) {
  open();
  EXPECT_EQ(host.count("status"), 1);
  EXPECT_EQ(host.count("token"), 0);  // no registration without enable
  EXPECT_EQ(server.calls["register"], 0);
  EXPECT_EQ(page->permissionSubtitle(), "Разрешено");
  EXPECT_TRUE(page->permissionGood());
  EXPECT_EQ(page->serverSubtitle(), "Доступен");
  EXPECT_TRUE(page->serverGood());
  EXPECT_TRUE(page->canEnable());
  EXPECT_EQ(page->registrationSubtitle(), "Выключена");
  EXPECT_EQ(page->notice(), "");
}

// Walks one registration through its whole life: enable, a queued test, each status the server can
// answer with, then disable. The steps build on each other, so their order matters.
TEST_F(PushPageTest, EnableRegistersAndTheTestRunsThroughItsStatuses) {
  open();
  page->enable();
  // The client is busy as soon as enable() returns, so the idle() that follows really waits for
  // the registration.
  EXPECT_TRUE(page->busy());
  idle();
  // The notice is printed on failure because it holds the page's own reason for a registration
  // that did not go through.
  EXPECT_EQ(server.calls["register"], 1) << page->notice().toStdString();
  EXPECT_EQ(page->registrationSubtitle(), "Подтверждена");
  EXPECT_TRUE(page->registrationGood());
  EXPECT_FALSE(page->showEnable());
  EXPECT_TRUE(page->showDisable());
  EXPECT_TRUE(page->showTest());
  EXPECT_EQ(page->testButton(), "Отправить тест себе");
  EXPECT_EQ(page->testStatusText(), "Тест придёт только на это устройство. В чат ничего не отправится.");
  // The expected text is built from the client's own timestamp, turned to local time, so the check
  // does not depend on when or in which time zone it runs.
  const QDateTime at = client->lastSuccess()->toLocalTime();
  EXPECT_EQ(page->lastCheck(), "Последняя успешная проверка · " + QLocale().toString(at.date(), QLocale::ShortFormat) +
                                   ", " + QLocale().toString(at.time(), QLocale::ShortFormat));
  // The comparison above follows whatever default locale is set; the slash also pins the one
  // main() chooses, as in 1/31/25 rather than 31.01.25.
  EXPECT_TRUE(page->lastCheck().contains('/'));  // the application locale, English (United States)

  // Still queued after five requests: the button follows the running test.
  page->test();
  idle();
  // One press sends one test request, however many status requests follow it.
  EXPECT_EQ(server.calls["test"], 1);
  EXPECT_EQ(page->testButton(), "Обновить статус");
  EXPECT_EQ(page->testStatusText(), "Проверка в очереди. Обновите статус через несколько секунд.");

  struct Case {
    const char* status;
    const char* text;
  };
  // The last entry is a status the page does not know: it falls back to the text shown before any
  // test was sent. The three unsuccessful ones share a single text.
  const Case cases[] = {
      {"accepted", "Принято провайдером. Нажмите на уведомление, чтобы подтвердить получение."},
      {"received", "Получено на устройстве."},
      {"failed", "Доставка не подтверждена. Повторите проверку."},
      {"cancelled", "Доставка не подтверждена. Повторите проверку."},
      {"expired", "Доставка не подтверждена. Повторите проверку."},
      {"delivered-later", "Тест придёт только на это устройство. В чат ничего не отправится."},
  };
  // Only the first pass starts from the queued test, so "accepted" arrives through a status
  // request. It puts the button back to sending, and the other five passes each start a new test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Both answers get the same status because the pass may take either path: a new test reads it
    // from the reply to the test request, a refresh from the status request.
    server.testStatus = c.status;
    server.statusStatus = c.status;
    // The counters run on through the whole test, so each pass compares with its own starting
    // values.
    const int tests = server.calls["test"], statuses = server.calls["status"];
    // Read before test() is called, since the press itself changes the label.
    const bool refresh = page->testButton() == "Обновить статус";
    page->test();
    idle();
    // "Обновить статус" follows the running test; otherwise a new one starts.
    EXPECT_EQ(server.calls["status"] > statuses, refresh);
    // Exactly one of the two counters may grow: a refresh must not send a second test, and a new
    // test that is answered with a final status needs no status request.
    EXPECT_EQ(server.calls["test"] > tests, !refresh);
    EXPECT_EQ(page->testStatusText(), c.text);
    EXPECT_EQ(page->testButton(), "Отправить тест себе");
  }

  // Disabling also hides the test button, although the last test had left a status behind.
  page->disable();
  idle();
  EXPECT_EQ(page->registrationSubtitle(), "Выключена");
  EXPECT_FALSE(page->showTest());
  EXPECT_FALSE(page->showDisable());
  EXPECT_TRUE(page->showEnable());
}

TEST_F(PushPageTest, BlockedPermissionOffersTheSystemSettings) {
  // Set before open(), because the first check reads the permission from the host.
  host.status["permission"] = "blocked";
  // Makes the host refuse when enable() asks for permission, so registration stays off and the
  // notice tells the user where to allow it.
  host.granted = false;
  open();
  EXPECT_EQ(page->permissionSubtitle(), "Требуется разрешение");
  EXPECT_TRUE(page->showSystemSettings());
  page->enable();
  idle();
  EXPECT_EQ(page->notice(), "Разрешите уведомления в настройках системы.");
  EXPECT_EQ(page->registrationSubtitle(), "Выключена");
  page->openSettings();
  idle();
  EXPECT_EQ(host.count("settings"), 1);
}

TEST_F(PushPageTest, WindowsWithoutDesktopAlertsEndsWithTheMsixNotice) {
  // Replaces the whole status map rather than one entry, so nothing of the fake's default answer
  // remains.
  host.status = {{"permission", "allowed"}, {"platform", "windows"}, {"reason", "unpackaged"}};
  open();
  EXPECT_EQ(server.calls["capabilities"], 0);  // never calls the server
  EXPECT_EQ(page->notice(), "Для пуш-уведомлений в Windows установите версию Pellix в формате MSIX с поддержкой WNS.");
  EXPECT_FALSE(page->canEnable());
  EXPECT_TRUE(page->enableText().contains("доставки через Microsoft (WNS)."));
  EXPECT_EQ(page->serverSubtitle(), "Не проверен");
}

TEST_F(PushPageTest, ServerWithoutTheModule) {
  server.moduleMissing = true;
  open();
  EXPECT_EQ(page->serverSubtitle(), "Модуль Pellix недоступен на этом сервере");
  EXPECT_FALSE(page->serverGood());
  EXPECT_EQ(page->notice(), "");
  EXPECT_FALSE(page->canEnable());
}

TEST_F(PushPageTest, OpensAsARouteOfTheNavigator) {
  Navigator nav;
  homeOn(nav);
  // The call finishes only when the route closes, so it is started here and its end is looked at
  // after leave().
  auto r = runVoid(openNotifications(nav, *client, nullptr));
  ASSERT_TRUE(spinUntil([&] { return nav.topName() == kNotificationsRoute; }));
  auto* pushed = qobject_cast<PushPage*>(nav.topModel());
  ASSERT_NE(pushed, nullptr);
  // Exactly one check is expected: opening through the navigator must not add a second one.
  ASSERT_TRUE(spinUntil([&] { return host.count("status") == 1 && !client->busy(); }));
  EXPECT_EQ(pushed->serverSubtitle(), "Доступен");
  // Leaving the page is what lets the pending openNotifications call complete.
  pushed->leave();
  ASSERT_TRUE(spinUntil([&] { return r->done; }));
}

// Gives the page desktop alerts as well, so its switch, test, tray and startup settings go through
// DesktopAlerts and the push client only sums them up.
class DesktopPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preferences live in a temporary directory, so each test starts with none saved and
    // leaves the user's settings alone.
    prefs = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    session = signedIn(server);
    // Alerts are connected before the hub and the page, which both take a pointer to them.
    alerts = await(DesktopAlerts::connect(*prefs, *session, std::make_shared<ChannelDesktopHost>(bus.app())));
    ASSERT_NE(alerts, nullptr);
    hub = std::make_unique<LiveChats>(*session, alerts.get());
    client = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));
    client->setWaiter(clock.waiter());
    page = std::make_unique<PushPage>(*client, alerts.get());
    desktop = page->desktop();
    ASSERT_NE(desktop, nullptr);
    // The first frame's check only refreshes the desktop status.
    ASSERT_TRUE(spinUntil([&] { return host.count("status") >= 2; }));
    // The wait above counts requests, not answers; a few more turns of the loop let the last
    // answer arrive before the test reads or changes anything.
    spinFor(20);
  }
  void TearDown() override {
    page.reset();
    client->dispose();
    clock.stop();
  }
  // Watches the alerts, not the push client: the actions of the desktop model run there.
  void idle() {
    ASSERT_TRUE(spinUntil([&] { return !alerts->busy(); }));
  }

  TestClock clock;
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  engine::MessageBus bus;
  FakeDesktopHost host{bus.host()};
  // Present only to show that push requests do not happen; the test below expects its status count
  // to stay zero.
  FakePushHost push{bus.host()};
  ChatServer server;
  MemoryStore store;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<DesktopAlerts> alerts;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<PushClient> client;
  std::unique_ptr<PushPage> page;
  // Taken from the page in SetUp and not deleted here; do not use it once the page is reset.
  DesktopPage* desktop = nullptr;
};

// Follows the switch from off to on and back, with one test notification between that goes from
// handed over to confirmed.
TEST_F(DesktopPageTest, OffUntilTurnedOnThenTheTestIsConfirmed) {
  EXPECT_EQ(push.count("status"), 0);  // the push client defers to the alerts
  EXPECT_EQ(server.calls["capabilities"], 0);
  EXPECT_FALSE(desktop->enabled());
  EXPECT_FALSE(desktop->showTest());
  EXPECT_EQ(desktop->testStatusText(), "");
  EXPECT_TRUE(desktop->actionsEnabled());
  EXPECT_EQ(client->summary(), "Уведомления Windows выключены");

  desktop->setEnabled(true);
  idle();
  EXPECT_TRUE(desktop->enabled());
  // The choice is also written to the preferences, under a key the alerts supply, so the test need
  // not know its form.
  EXPECT_TRUE(prefs->value(alerts->key()).toBool());
  EXPECT_TRUE(desktop->showTest());
  EXPECT_TRUE(desktop->canTest());
  EXPECT_EQ(desktop->testStatusText(), "");

  desktop->test();
  idle();
  ASSERT_TRUE(spinUntil([&] { return alerts->testStatus().has_value(); }));
  EXPECT_EQ(host.count("show"), 1);
  EXPECT_EQ(desktop->testStatusText(), "Передано в Windows. Нажмите на уведомление для проверки.");
  // Stands in for the click on the notification; the text changes at once, with no turn of the
  // event loop.
  alerts->confirmTest();
  EXPECT_EQ(desktop->testStatusText(), "Нажатие подтверждено.");
  EXPECT_EQ(client->summary(), "Личные сообщения и упоминания");

  desktop->openSettings();
  idle();
  EXPECT_EQ(host.count("settings"), 1);

  // Switched off: neither the test button nor the test status.
  desktop->setEnabled(false);
  idle();
  EXPECT_FALSE(desktop->showTest());
  EXPECT_EQ(desktop->testStatusText(), "");
}

// Tells two failures apart: blocked alerts never send the toast, while a refused toast is sent and
// ends in an error.
TEST_F(DesktopPageTest, WindowsBlockingOrRefusingTheToast) {
  desktop->setEnabled(true);
  idle();
  host.blocked = true;
  client->check();  // the page's "refresh" of the desktop status
  ASSERT_TRUE(spinUntil([&] { return alerts->blocked(); }));
  EXPECT_TRUE(desktop->showBlocked());
  EXPECT_FALSE(desktop->canTest());
  EXPECT_EQ(client->summary(), "Уведомления запрещены в Windows");
  desktop->test();  // disabled while blocked
  // Gives a wrongly sent toast time to reach the host; without the pause the zero count would
  // prove nothing.
  spinFor(30);
  EXPECT_EQ(host.count("show"), 0);

  host.blocked = false;
  host.showAccepted = false;
  client->check();
  // The alerts must have seen the unblocking first, or test() would still do nothing and no error
  // would come.
  ASSERT_TRUE(spinUntil([&] { return !alerts->blocked(); }));
  desktop->test();
  ASSERT_TRUE(spinUntil([&] { return desktop->error() != ""; }));
  EXPECT_EQ(desktop->error(), "Windows не показала уведомление. Проверьте системные настройки.");
  // A refused toast leaves no test status, so the error is the only message shown.
  EXPECT_EQ(desktop->testStatusText(), "");
}

TEST_F(DesktopPageTest, BackgroundSettings) {
  EXPECT_FALSE(desktop->startup());
  EXPECT_EQ(desktop->trayText(),
            "Крестик скрывает окно в трей рядом с часами. Чтобы выйти из приложения, нажмите правой кнопкой на значок "
            "Pellix и выберите «Завершить работу». Для уведомлений нужно подключение к серверу.");
  // The subtitle follows the automatic sign-in preference without any action here.
  EXPECT_EQ(desktop->startupSubtitle(), "Для получения уведомлений после перезапуска нужно войти в Pellix.");
  // Written straight to the preferences and read back with no check between, so the subtitle has
  // to look the value up on each call.
  prefs->setValue("lab.resume", true);
  EXPECT_EQ(desktop->startupSubtitle(), "Pellix запустится в трее и восстановит сохранённый сеанс.");
  prefs->setValue("lab.resume", false);
  EXPECT_EQ(desktop->startupSubtitle(), "Для получения уведомлений после перезапуска нужно войти в Pellix.");

  desktop->setStartup(true);
  idle();
  EXPECT_EQ(host.count("startup"), 1);
  EXPECT_TRUE(desktop->startup());

  // Changing the fake alone is not noticed; the tray state reaches the page through the next
  // check.
  host.tray = false;
  client->check();
  ASSERT_TRUE(spinUntil([&] { return !alerts->tray(); }));
  EXPECT_EQ(desktop->trayText(), "Значок в трее недоступен. При закрытии окна приложение завершит работу.");
}

}  // namespace
