// The workspace's life cycle against a live hub whose server requests the
// test answers by hand, real desktop alerts and a real push client on method
// channels to fake hosts: the started hooks, the suppress predicate, a
// clicked alert, reconnects of the tunnel and the expired session.
#include "connection/connection_page.h"
#include "core/awg_tunnel.h"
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
#include "live_support.h"
#include "workspace_life_cycle.h"

#include "harness/live_gate.h"
#include "harness/server_answers.h"
#include "harness/text.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using lt::FakeGate;
using nlohmann::json;

namespace {

using namespace pellix::screens::testing;

// Each test drives one WorkspaceLifeCycle between two ends worked by hand: FakeGate holds the
// server requests and FakeDesktop answers the host's side of the message bus. An alert makes a
// full round: a batch answered on the events poll leads to a "show" call, the test returns the
// toast's token with "opened", and the push client fetches the message before the workspace moves.
// The debounce, network, application state and VPN page are fixture objects too, so a test sets
// each of them directly. Tests that need conversations or an events poll call connect() first.
// Subclasses vary the setup by overriding the small predicates that SetUp() asks.
constexpr qint64 kOwnId = 7;

// Inside this namespace the plain name finds only this three-argument version, so the harness
// function behind it has to be called by its full name. The text is fixed; tests tell messages
// apart by id and sender.
json directMessage(qint64 id, qint64 sender, const char* name) {
  return pellix::screens::testing::directMessage(id, sender, name, "<p>Привет</p>");
}

json page(json messages) { return messagesPage(std::move(messages)); }

// Counts reads: every tunnel check reads the stored profile (none here).
class CountingStore : public SecureStore {
 public:
  // Nothing resets it, so tests take the value as a base first and compare the difference.
  int reads = 0;
  QCoro::Task<std::optional<QString>> read(QString) override {
    // A QCoro task runs eagerly up to its first suspension, so the count rises during the call
    // itself.
    ++reads;
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

// The host program's side of the desktop channel.
struct FakeDesktop {
  // The handler captures this, so the object has to stay at one address; the fixture builds it in
  // place as a member.
  explicit FakeDesktop(engine::Messenger& host) : channel(host, kDesktopChannel) {
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      // Recorded before the method is looked at, so a call that ends in notImplemented() is
      // counted as well.
      calls.push_back(call.method);
      if (call.method == "status")
        r->success(engine::Map{{"startup", false}, {"tray", true}, {"blocked", false}});
      else if (call.method == "show")
        r->success(engine::Value(true));
      else if (call.method == "dismiss" || call.method == "settings")
        r->success();
      else
        r->notImplemented();
    });
  }
  // Counts since construction. A caller that waits for a new call compares with an earlier count,
  // as toastFromGleb() does.
  int count(const std::string& method) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), method));
  }
  engine::MethodChannel channel;
  // Declared after the channel, yet ready for the handler, which is installed in the constructor
  // body once both members exist.
  std::vector<std::string> calls;
};

// The debounce under the test's hand.
struct HandTimer : ReconnectTimer {
  // Kept apart from the timer because the life cycle takes the HandTimer itself through a
  // unique_ptr. The fixture holds the same State and can still read the delay and run the
  // callback.
  struct State {
    std::optional<std::chrono::milliseconds> delay;
    // Empty while nothing is armed. Tests move it out with std::exchange before calling it, so one
    // arming runs once and a start made from within the callback is not lost.
    std::function<void()> fire;
    int starts = 0;
  };
  explicit HandTimer(std::shared_ptr<State> s) : state(std::move(s)) {}
  void start(std::chrono::milliseconds d, std::function<void()> f) override {
    state->delay = d;
    // A new start replaces the callback that was waiting, so only the last one can run, as in a
    // real debounce.
    state->fire = std::move(f);
    ++state->starts;
  }
  // Leaves delay and starts as they were; an empty fire is the only trace of a cancel.
  void cancel() override { state->fire = {}; }
  std::shared_ptr<State> state;
};

class LifeCycleTest : public ::testing::Test {
 protected:
  // These predicates are asked in SetUp(), after construction, so a subclass's override is
  // reached. From the fixture's constructor the base version would run.
  virtual bool withTunnel() const { return false; }
  virtual bool withAlerts() const { return true; }
  // The app's own home: the connection page, whose snack bars the life
  // cycle finds by itself.
  virtual bool connectionHome() const { return false; }

  // Builds from the bottom up, because each later object takes a pointer or reference to earlier
  // ones: preferences and session, alerts, hub, push client, workspace, then the life cycle over
  // them all.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    signInOverGate(session);
    if (withAlerts()) {
      const QString key = DesktopAlerts::preferenceKey(RouteMode::direct, QUrl(u("https://chat.pellix.test")), kOwnId);
      // Written before DesktopAlerts is built, so the alerts start switched on; no test here goes
      // through the settings.
      prefs->setValue(key, true);
      alerts = std::make_unique<DesktopAlerts>(*prefs, kOwnId, key, std::make_shared<ChannelDesktopHost>(bus.app()));
    }
    hub = std::make_unique<LiveChats>(session, alerts.get());
    // The hub's waits become pauses held by the fixture, so no test sits through a real interval.
    // TearDown() hands the same object to stopLive().
    hub->setWaiter([this](std::chrono::milliseconds) { return pauses.pause(); });
    push = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));
    // Without a tunnel awg stays null, and the workspace is set up with a null tunnel.
    if (withTunnel()) awg = AwgTunnel::create(QUrl(u("https://chat.pellix.test")), store);

    // The home page has to be in place before the workspace is pushed: it is what remains, at
    // depth 1, when an expired session closes the workspace.
    homeOn();
    WorkspaceSetup setup;
    setup.realm = QUrl(u("https://chat.pellix.test"));
    setup.preferences = prefs.get();
    setup.navigator = &nav;
    setup.live = hub.get();
    setup.push = push.get();
    setup.tunnel = awg.get();
    ws = new Workspace(setup);
    ws->setWidth(1024);
    // The task of push() ends when the page is closed, so pushed->done is how tests see that the
    // workspace has gone.
    pushed = lt::watch(nav.push(u("workspace"), ws));
    ASSERT_TRUE(ws->shown());

    LifeCycleSetup hooks;
    hooks.workspace = ws;
    hooks.push = push.get();
    hooks.navigator = &nav;
    hooks.life = &life;
    hooks.connectivity = &net;
    // With the connection page as home this stays null, which makes the life cycle look for the
    // page's own snack bars.
    hooks.below = connectionHome() ? nullptr : &below;
    hooks.timer = std::make_unique<HandTimer>(timer);
    hooks.preferences = prefs.get();
    hooks.openVpn = [this] { return vpnPage(); };
    // The fixture never deletes ws or cycle itself; it only borrows them while the page is on the
    // navigator.
    cycle = new WorkspaceLifeCycle(std::move(hooks));
  }

  void TearDown() override {
    // Pages close first, while the hub, push client and alerts that the workspace points to still
    // exist.
    nav.closeAll();
    lt::settle(20);
    stopLive(gate, hub.get(), pauses);
    push->dispose();
    // Awaited here because the tunnel was created over store, which must outlive whatever the stop
    // still does.
    if (awg) lt::await(awg->stop());
    lt::settle(50);
  }

  void homeOn() {
    // No QML engine is created in these tests, so the address only fills the route's definition
    // and is not loaded.
    nav.define(u("home"), QUrl(u("qrc:/none.qml")));
    nav.define(u("workspace"), QUrl(u("qrc:/none.qml")));
    nav.define(u("other"), QUrl(u("qrc:/none.qml")));
    if (!connectionHome()) {
      // A bare model is enough as home here, since notices go to the fixture's own below.
      nav.setHome(u("home"), new RouteModel);
      return;
    }
    kit = std::make_shared<SessionKit>(*prefs, store, nullptr, nullptr);
    home = new ConnectionPage(kit, nav, nullptr);
    nav.setHome(u("home"), home);
  }

  // Raises a toast for a new message from Глеб and returns its tag.
  QString toastFromGleb(qint64 id) {
    auto poll = gate.openFor("GET", "events");
    // An empty tag means failure, either no open poll or no toast in time; the caller asserts on
    // it.
    if (!poll) return {};
    json event = {{"type", "message"}, {"id", 0}, {"flags", json::array()}, {"message", directMessage(id, 11, "Глеб")}};
    FakeGate::answer(poll, {{"result", "success"}, {"msg", ""}, {"events", json::array({event})}});
    const int before = desktop.count("show");
    // Waits for both ends: the host has a new "show" call, and the alerts keep an entry whose
    // token can be clicked.
    if (!lt::spinUntil([&] { return desktop.count("show") > before && !alerts->liveAlerts().empty(); })) return {};
    return alerts->liveAlerts().back().token;
  }
  // The push client's fetch of the clicked message.
  FakeGate::HeldPtr fetchOf(qint64 id) {
    FakeGate::HeldPtr fetch;
    lt::spinUntil([&] {
      // The anchor tells this fetch from other message windows. With id 53 only a request with
      // anchor "53" matches; on a timeout the result stays null.
      for (const auto& h : gate.open())
        if (h->request.is("GET", "messages") && h->request.query.value(u("anchor")) == QString::number(id)) fetch = h;
      return fetch != nullptr;
    });
    return fetch;
  }

  // The VPN page: open until the test answers it.
  QCoro::Task<std::optional<VpnResult>> vpnPage() {
    ++vpnOpened;
    // A fresh hold for each opening, set before the wait because answerVpn() releases whatever
    // vpnHeld points to.
    vpnHeld = std::make_shared<FakeGate::Held>();
    co_await HeldWait(vpnHeld);
    co_return vpnAnswer;
  }
  void answerVpn(std::optional<VpnResult> answer) {
    // Stored before the release, since vpnPage() reads vpnAnswer as soon as it resumes. The JSON
    // sent along is empty because only the wake-up matters.
    vpnAnswer = answer;
    FakeGate::answer(vpnHeld, json());
  }

  // Registration, then the first window: one conversation with Вера (9).
  void connect() {
    // A fatal assertion in a helper ends only the helper, so after a failure here the test body
    // still goes on.
    ASSERT_TRUE(answerRegistration(gate));
    auto window = gate.openFor("GET", "messages");
    ASSERT_TRUE(window);
    FakeGate::answer(window, page({directMessage(40, 9, "Вера"), directMessage(41, 11, "Глеб")}));
  }

  ConversationPtr chatWith(const QString& title) const {
    // Matches by title and returns null when there is none, so callers assert before they use the
    // result.
    for (const ConversationPtr& c : hub->history().conversations())
      if (c->title == title) return c;
    return nullptr;
  }

  // The message map of the event queue.
  static json queued(qint64 id, qint64 sender) {
    // The sender's name is "Вера" for any sender id, so a message from another sender is told
    // apart by its ids.
    json m = directMessage(id, sender, "Вера");
    return m;
  }

  // Declared first and so destroyed last: the directory must outlive prefs, which can still write
  // its INI file on destruction.
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  FakeGate gate;
  // Initialised from gate, so gate has to be declared above it; desktop depends on bus in the same
  // way.
  ZulipSession session{gate.gate()};
  engine::MessageBus bus;
  FakeDesktop desktop{bus.host()};
  CountingStore store;
  // Stays null when withAlerts() is false, and the hub is then built without alerts.
  std::unique_ptr<DesktopAlerts> alerts;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<PushClient> push;
  std::shared_ptr<AwgTunnel> awg;
  std::shared_ptr<SessionKit> kit;
  ConnectionPage* home = nullptr;
  Navigator nav;
  LifeCycle life;
  Connectivity net;
  SnackBars below;
  std::shared_ptr<HandTimer::State> timer = std::make_shared<HandTimer::State>();
  Workspace* ws = nullptr;
  WorkspaceLifeCycle* cycle = nullptr;
  std::shared_ptr<lt::Watch> pushed;
  HeldPauses pauses;
  FakeGate::HeldPtr vpnHeld;
  std::optional<VpnResult> vpnAnswer;
  int vpnOpened = 0;
};

TEST_F(LifeCycleTest, StartsTheLoopAndThePushClientOnce) {
  connect();
  EXPECT_EQ(gate.count("POST", "register"), 1);
  // The push client defers to the desktop alerts: their host handler is
  // installed and a click reaches the hook.
  lt::settle(30);
  // Counted again after the event loop has run for a while: a loop started twice would show up as
  // a second registration.
  EXPECT_EQ(gate.count("POST", "register"), 1);
}

TEST_F(LifeCycleTest, SuppressesOnlyTheConversationOnScreenInTheForeground) {
  connect();
  ConversationPtr vera = chatWith(u("Вера"));
  ASSERT_TRUE(vera);
  const json fromVera = queued(50, 9);
  const json fromGleb = queued(51, 11);
  EXPECT_FALSE(cycle->suppressAlert(fromVera));  // nothing selected

  ws->open(vera);  // a plain open: no jump under way
  ASSERT_FALSE(hub->focusedMessageId());
  EXPECT_TRUE(cycle->suppressAlert(fromVera));
  json gleb = fromGleb;
  // The recipients become 7 and 11, which puts the message in the conversation with Глеб while the
  // one with Вера is on screen.
  gleb["display_recipient"] = {{{"id", kOwnId}}, {{"id", 11}}};
  EXPECT_FALSE(cycle->suppressAlert(gleb));

  life.setState(LifeState::Inactive);  // in the background
  EXPECT_FALSE(cycle->suppressAlert(fromVera));
  life.setState(LifeState::Resumed);

  // The width stays at 600 from here on. The other conditions are put back after each check, so a
  // false result has a single cause.
  ws->setWidth(600);  // narrow: the list is shown after a tab switch
  ws->closeThread();
  EXPECT_FALSE(cycle->suppressAlert(fromVera));
  ws->open(vera);
  EXPECT_TRUE(cycle->suppressAlert(fromVera));

  cycle->setVpnSettingsOpen(true);
  EXPECT_FALSE(cycle->suppressAlert(fromVera));
  cycle->setVpnSettingsOpen(false);

  // Another page covers the workspace.
  lt::watch(nav.push(u("other"), new RouteModel));
  EXPECT_FALSE(cycle->suppressAlert(fromVera));
  nav.back();
  EXPECT_TRUE(cycle->suppressAlert(fromVera));

  // A jump to a message is under way.
  ws->open(vera, 40);
  EXPECT_FALSE(cycle->suppressAlert(fromVera));
}

TEST_F(LifeCycleTest, AClickedAlertOpensItsConversationAtItsMessage) {
  connect();
  // A batch brings a message from Вера: the desktop alerts raise a toast.
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  json event = {{"type", "message"}, {"id", 0}, {"flags", json::array()}, {"message", directMessage(52, 9, "Вера")}};
  FakeGate::answer(poll, {{"result", "success"}, {"msg", ""}, {"events", json::array({event})}});
  ASSERT_TRUE(lt::spinUntil([&] { return desktop.count("show") == 1; }));
  ASSERT_EQ(alerts->liveAlerts().size(), 1u);
  const QString tag = alerts->liveAlerts().front().token;

  // A page stands above the workspace and another tab is current.
  ws->selectTab(Workspace::Tab::Inbox);
  lt::watch(nav.push(u("other"), new RouteModel));
  ASSERT_FALSE(nav.isTop(ws));

  bool answered = false;
  // The click goes the way a host would send it, over the channel with the toast's token. A reply
  // that is not ok leaves answered false, and the wait below fails.
  desktop.channel.invokeMethod("opened", tag.toStdString(), [&](engine::Reply r) { answered = r.ok(); });
  ASSERT_TRUE(lt::spinUntil([&] { return answered; }));
  // The push client fetches the message to find its conversation.
  FakeGate::HeldPtr fetch;
  ASSERT_TRUE(lt::spinUntil([&] {
    for (const auto& h : gate.open())
      if (h->request.is("GET", "messages") && h->request.query.value(u("anchor")) == u("52")) fetch = h;
    return fetch != nullptr;
  }));
  // The answer has to contain message 52, because the conversation to open is found from it.
  FakeGate::answer(fetch, page({directMessage(52, 9, "Вера")}));
  ASSERT_TRUE(lt::spinUntil([&] { return ws->selected() != nullptr; }));
  EXPECT_TRUE(lt::spinUntil([&] { return nav.isTop(ws); }));
  EXPECT_EQ(ws->tab(), Workspace::Tab::Chats);
  EXPECT_EQ(ws->selected()->title, u("Вера"));
  EXPECT_EQ(hub->focusedMessageId(), 52);
}

TEST_F(LifeCycleTest, AnUnavailableAlertShowsItsTextOnTheInboxWithNothingSelected) {
  connect();
  ConversationPtr vera = chatWith(u("Вера"));
  ASSERT_TRUE(vera);
  ws->open(vera);  // on screen: Глеб's message still gets its toast
  const QString tag = toastFromGleb(53);
  ASSERT_FALSE(tag.isEmpty());
  lt::watch(nav.push(u("other"), new RouteModel));

  desktop.channel.invokeMethod("opened", tag.toStdString(), [](engine::Reply) {});
  FakeGate::HeldPtr fetch = fetchOf(53);
  ASSERT_TRUE(fetch);
  FakeGate::fail(fetch, Fault::rejected);  // deleted meanwhile, say
  ASSERT_TRUE(lt::spinUntil([&] { return ws->tab() == Workspace::Tab::Inbox; }));
  EXPECT_TRUE(lt::spinUntil([&] { return nav.isTop(ws); }));
  // Вера's conversation was open before the click, so this shows that the failed alert also drops
  // an earlier selection.
  EXPECT_EQ(ws->selected(), nullptr);
  EXPECT_FALSE(ws->threadOpen());
  EXPECT_EQ(ws->thread(), nullptr);
  EXPECT_EQ(ws->notices()->text(), u("Сообщение недоступно."));
}

TEST_F(LifeCycleTest, TheOpenHookWaitsWhileTheVpnPageIsOpen) {
  connect();
  cycle->setVpnSettingsOpen(true);
  cycle->openPush();
  // That nothing happens can only be seen by giving the loop time to do it.
  lt::settle(30);
  EXPECT_EQ(gate.count("GET", "messages"), 1);  // only the first window
  EXPECT_FALSE(ws->selected());
}

TEST_F(LifeCycleTest, AnExpiredSessionClosesTheWorkspaceWithItsNotice) {
  connect();
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  FakeGate::fail(poll, Fault::login);
  ASSERT_TRUE(lt::spinUntil([&] { return pushed->done; }));
  EXPECT_EQ(nav.depth(), 1);
  EXPECT_TRUE(below.visible());
  EXPECT_EQ(below.text(), expiredNotice());
  // The literal is checked beside expiredNotice(), so a change of the function's wording is
  // noticed.
  EXPECT_EQ(below.text(), u("Сеанс истёк. Войдите снова."));
}

class ConnectionHomeTest : public LifeCycleTest {
 protected:
  bool connectionHome() const override { return true; }
};

TEST_F(ConnectionHomeTest, AnExpiredSessionLeavesItsNoticeOnTheConnectionPage) {
  connect();
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  FakeGate::fail(poll, Fault::login);
  ASSERT_TRUE(lt::spinUntil([&] { return pushed->done; }));
  EXPECT_TRUE(nav.isTop(home));
  EXPECT_TRUE(home->notices()->visible());
  EXPECT_EQ(home->notices()->text(), u("Сеанс истёк. Войдите снова."));
  // This bar was not handed to the life cycle here, so the notice must not turn up on it.
  EXPECT_FALSE(below.visible());
}

class TunnelLifeCycleTest : public LifeCycleTest {
 protected:
  bool withTunnel() const override { return true; }
  bool withAlerts() const override { return alertsOn; }
  bool alertsOn = true;
  // Tunnel checks: each reads the stored profile once.
  int checks(int base) const { return store.reads - base; }
};

TEST_F(TunnelLifeCycleTest, NetworkChangesAreDebouncedIntoOneReconnect) {
  net.setResults({u("wifi")});
  lt::settle(10);
  const int base = store.reads;
  EXPECT_EQ(timer->starts, 1);
  EXPECT_EQ(timer->delay, std::chrono::milliseconds(650));
  net.setResults({u("ethernet"), u("wifi")});
  // The signature does not depend on the order of the list: both orders give "ethernet,wifi", so
  // the count stays at 2.
  net.setResults({u("wifi"), u("ethernet")});  // same signature: nothing new
  EXPECT_EQ(timer->starts, 2);
  EXPECT_EQ(cycle->signature(), u("ethernet,wifi"));
  ASSERT_TRUE(timer->fire);
  std::exchange(timer->fire, {})();
  ASSERT_TRUE(lt::spinUntil([&] { return checks(base) >= 1; }));
  lt::settle(20);
  // The wait above accepts one check or more; after settling, the exact count shows that two
  // changes led to one reconnect.
  EXPECT_EQ(checks(base), 1);

  // While the VPN page is open a change starts nothing.
  cycle->setVpnSettingsOpen(true);
  net.setResults({u("none")});
  EXPECT_EQ(timer->starts, 2);
  cycle->setVpnSettingsOpen(false);

  // While paused the debounced run does not reconnect.
  life.setState(LifeState::Paused);
  net.setResults({u("wifi")});
  // A change still arms the timer while paused. The pause is respected only when the callback
  // runs, so it has to be fired to test this.
  ASSERT_TRUE(timer->fire);
  std::exchange(timer->fire, {})();
  lt::settle(20);
  EXPECT_EQ(checks(base), 1);
}

TEST_F(TunnelLifeCycleTest, PausedReconnectsOnResumeButHiddenInTheTrayDoesNot) {
  const int base = store.reads;
  // With desktop alerts on, hiding is not a pause, so coming back reads no profile.
  life.setState(LifeState::Hidden);
  life.setState(LifeState::Resumed);
  lt::settle(20);
  EXPECT_EQ(checks(base), 0);
  EXPECT_FALSE(cycle->wasPaused());

  life.setState(LifeState::Paused);
  EXPECT_TRUE(cycle->wasPaused());
  life.setState(LifeState::Resumed);
  EXPECT_FALSE(cycle->wasPaused());
  ASSERT_TRUE(lt::spinUntil([&] { return checks(base) == 1; }));
}

TEST_F(TunnelLifeCycleTest, TheVpnPageOpensOnceAndARemovedProfileClosesLikeASignOut) {
  // Planted so that their removal can be seen after the page answers with a removed profile.
  prefs->setValue(u("vpn.realm"), u("https://chat.pellix.test"));
  prefs->setValue(u("privacy.tunnel.v1"), true);
  Q_EMIT ws->vpnSettingsRequested();
  // The second request comes while the first page still waits for its answer, and must not open
  // another.
  Q_EMIT ws->vpnSettingsRequested();
  EXPECT_EQ(vpnOpened, 1);
  EXPECT_TRUE(cycle->vpnSettingsOpen());
  // Returning from a pause while the page is open reconnects nothing.
  const int base = store.reads;
  life.setState(LifeState::Paused);
  life.setState(LifeState::Resumed);
  EXPECT_FALSE(cycle->wasPaused());

  answerVpn(VpnResult::removed);
  ASSERT_TRUE(lt::spinUntil([&] { return pushed->done; }));
  EXPECT_EQ(checks(base), 0);
  EXPECT_FALSE(prefs->contains(u("vpn.realm")));
  EXPECT_FALSE(prefs->contains(u("privacy.tunnel.v1")));
  // The authority leaves out a port the address does not give and keeps an explicit one such as
  // 8443.
  EXPECT_EQ(WorkspaceLifeCycle::authority(QUrl(u("https://chat.pellix.test"))), u("chat.pellix.test"));
  EXPECT_EQ(WorkspaceLifeCycle::authority(QUrl(u("https://chat.pellix.test:8443"))), u("chat.pellix.test:8443"));
}

TEST_F(TunnelLifeCycleTest, TheVpnPageLeftWithoutAnswerKeepsTheWorkspace) {
  Q_EMIT ws->vpnSettingsRequested();
  answerVpn(std::nullopt);
  lt::settle(20);
  EXPECT_FALSE(cycle->vpnSettingsOpen());
  EXPECT_TRUE(ws->shown());
}

class TunnelWithoutAlertsTest : public TunnelLifeCycleTest {
 protected:
  bool withAlerts() const override { return false; }
};

TEST_F(TunnelWithoutAlertsTest, HiddenCountsAsAPause) {
  const int base = store.reads;
  // The same step as in the tray test above, but without alerts it sets wasPaused() and the return
  // costs one check.
  life.setState(LifeState::Hidden);
  EXPECT_TRUE(cycle->wasPaused());
  life.setState(LifeState::Resumed);
  ASSERT_TRUE(lt::spinUntil([&] { return checks(base) == 1; }));
}

TEST_F(LifeCycleTest, WithoutATunnelNothingReconnects) {
  const int base = store.reads;
  net.setResults({u("wifi")});
  net.setResults({u("ethernet")});
  life.setState(LifeState::Paused);
  life.setState(LifeState::Resumed);
  lt::settle(20);
  // The debounce is not even armed without a tunnel, so there is no callback that could reconnect
  // later.
  EXPECT_EQ(timer->starts, 0);
  EXPECT_EQ(store.reads, base);
}

}  // namespace
