// The workspace over a live hub whose server requests the test answers by
// hand: the status chip and connection line through connecting, online and
// offline, the conversation list's older pages with their footer states,
// and a live send from the thread view.
#include "core/awg_tunnel.h"
#include "core/live_chats.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"
#include "workspace.h"
#include "preview/upload_tile.h"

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

// No profile stored: the tunnel stays unverified.
class EmptyStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
  // Writes are dropped, so a read after a write still finds nothing.
  QCoro::Task<> write(QString, QString) override { co_return; }
  QCoro::Task<> remove(QString) override { co_return; }
};

// A workspace on a LiveChats hub over a FakeGate, where requests wait until a test answers or
// fails them. SetUp leaves the hub's registration unanswered, so a test starts in the connecting
// state and calls connect() to go online.
class Live : public ::testing::Test {
 protected:
  // SetUp asks this for the tunnel to put in the setup; null runs the workspace without one. SetUp
  // runs after the whole object is constructed, so an override in a derived fixture is reached and
  // may use its own members.
  virtual AwgTunnel* tunnel() { return nullptr; }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    signInOverGate(session);
    hub = std::make_unique<LiveChats>(session, nullptr);
    // The loop's pauses end only when the test is done.
    hub->setWaiter([this](std::chrono::milliseconds) { return pauses.pause(); });
    // The setup carries raw pointers; the fixture keeps the owners, so preferences and hub must
    // outlive the workspace.
    WorkspaceSetup setup;
    setup.realm = QUrl(u("https://chat.pellix.test"));
    setup.preferences = prefs.get();
    setup.live = hub.get();
    setup.tunnel = tunnel();
    ws = std::make_unique<Workspace>(setup);
  }
  void TearDown() override {
    // The workspace goes first because it was given a raw pointer to the hub. The hub is still
    // alive for stopLive and is freed later, with the fixture's members.
    ws.reset();
    stopLive(gate, hub.get(), pauses);
  }

  // Registration, then the first window: two people, older messages exist.
  void connect() {
    ASSERT_TRUE(answerRegistration(gate));
    auto window = gate.openFor("GET", "messages");
    ASSERT_TRUE(window);
    // Message 40 is from user 9 and message 41 from user 11, which gives two conversations. The
    // closing false says the oldest message is not reached yet, which makes more() true; a page
    // answered with true ends the paging.
    FakeGate::answer(window, messagesPage({directMessage(40, 9, "Вера", "<p>Привет</p>"),
                                           directMessage(41, 11, "Глеб", "<p><strong>Готово</strong></p>")},
                                          false));
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  FakeGate gate;
  ZulipSession session{gate.gate()};
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<Workspace> ws;
  HeldPauses pauses;
};

TEST_F(Live, StatusFollowsTheHub) {
  EXPECT_EQ(ws->statusChip(), u("Вход…"));
  EXPECT_TRUE(ws->conversations()->connecting());
  EXPECT_TRUE(ws->showRefresh());
  EXPECT_TRUE(ws->showNewChat());
  connect();
  EXPECT_EQ(ws->statusChip(), u("Zulip"));
  EXPECT_TRUE(ws->connectionLine().isEmpty());
  ASSERT_EQ(ws->conversations()->rowCount(), 2);
  // The newest message decides the order: 41 from Глеб stands above 40 from Вера.
  EXPECT_EQ(ws->conversations()->rows().first()->title, u("Глеб"));
  // The preview is plain text: the paragraph and strong tags of the message are gone.
  EXPECT_EQ(ws->conversations()->previewLine(*ws->conversations()->rows().first()), u("Готово"));
  const QModelIndex first = ws->conversations()->index(0);
  EXPECT_EQ(ws->conversations()->data(first, ConversationList::UserIdRole).toLongLong(), 11);

  // The long poll fails: offline until a window load succeeds.
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  FakeGate::fail(poll, Fault::unavailable);
  EXPECT_EQ(ws->statusChip(), u("Нет сети"));
  EXPECT_EQ(ws->connectionLine(), u("Нет связи с Zulip. Повторяем подключение…"));
  // This fixture passes no tunnel, so the trouble is reported as a network one and not as a VPN
  // one.
  EXPECT_FALSE(ws->vpnLine());
  EXPECT_FALSE(ws->listActive());
  EXPECT_FALSE(ws->conversations()->canPage());  // offline: no older page
}

TEST_F(Live, OlderPagesAreAskedNearTheEndAndTheirFooterFollows) {
  connect();
  ConversationList* list = ws->conversations();
  ASSERT_TRUE(list->more());
  EXPECT_EQ(list->footerText(), u("Прокрутите вниз для продолжения"));
  EXPECT_FALSE(list->footerLoading());
  ASSERT_TRUE(list->canPage());

  // Two rows fill far less than the viewport: the wrapper asks by itself.
  list->scroll()->setGeometry(500, 0, 0);
  list->scroll()->metricsChanged();
  // The request may leave only once the event loop runs, so the test spins until it is open.
  // Looking it up leaves it open, and the same lookup finds it again below.
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("GET", "messages") != nullptr; }));
  auto older = gate.openFor("GET", "messages");
  // Paging goes back from the oldest message loaded: of 40 and 41 that is 40.
  EXPECT_EQ(older->request.query.value(u("anchor")), u("40"));
  EXPECT_TRUE(list->footerLoading());
  // While a page is in flight no second one may be asked.
  EXPECT_FALSE(list->canPage());

  FakeGate::fail(older, Fault::unavailable);
  EXPECT_FALSE(list->footerLoading());
  EXPECT_TRUE(list->footerRetry());
  EXPECT_FALSE(list->scroll()->paging());  // only the footer's button retries now
  list->retryOlder();
  // The failed request is no longer open, so this lookup finds the one the retry made.
  auto again = gate.openFor("GET", "messages");
  ASSERT_TRUE(again);
  FakeGate::answer(again, messagesPage({directMessage(30, 12, "Дина", "<p>Давно</p>")}, true));
  // Message 30 comes from a third person, user 12, so it adds a row instead of joining one of the
  // two.
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_FALSE(list->more());
}

TEST_F(Live, TheThreadSendsThroughTheHub) {
  connect();
  ConversationPtr vera;
  for (const ConversationPtr& c : ws->book().chats)
    if (c->title == u("Вера")) vera = c;
  ASSERT_TRUE(vera);
  ws->open(vera);
  ThreadView* thread = ws->thread();
  ASSERT_NE(thread, nullptr);
  // Older messages exist, so the conversation gets a thread window of its own.
  auto load = gate.openFor("GET", "messages");
  ASSERT_TRUE(load);
  EXPECT_TRUE(load->request.query.contains(u("narrow")));
  FakeGate::answer(load, messagesPage({directMessage(40, 9, "Вера", "<p>Привет</p>")}, true));
  EXPECT_EQ(thread->subtitle(), u("Личный чат"));
  // Message 40 came in both the hub's first window and the thread's own, and still makes one
  // entry.
  EXPECT_EQ(thread->entries()->rowCount(), 1);
  EXPECT_EQ(thread->entries()->at(0).text, u("Привет"));
  EXPECT_FALSE(thread->entries()->at(0).showName);

  thread->composer()->setInput(u("  И тебе привет  "));
  thread->composer()->send();
  auto sent = gate.openFor("POST", "messages");
  ASSERT_TRUE(sent);
  // The composer trims the outer spaces before sending.
  EXPECT_EQ(sent->request.form.value(u("content")), u("И тебе привет"));
  // The recipients go as a JSON array of user ids, here the one id 9.
  EXPECT_EQ(sent->request.form.value(u("to")), u("[9]"));
  EXPECT_TRUE(thread->composer()->sending());
  EXPECT_FALSE(thread->composer()->canSend());
  FakeGate::answer(sent, {{"result", "success"}, {"msg", ""}, {"id", 42}});
  ASSERT_TRUE(lt::spinUntil([&] { return !thread->composer()->sending(); }));
  EXPECT_TRUE(thread->composer()->input().isEmpty());
  EXPECT_TRUE(vera->draft.isEmpty());
  ASSERT_EQ(thread->entries()->rowCount(), 2);
  // Entries count from the newest, so the sent message is at 0 and the answered one at 1.
  EXPECT_EQ(thread->entries()->at(0).entry.author, u("Вы"));
  EXPECT_TRUE(thread->composer()->sendError().isEmpty());
}

// The files a message links become upload tiles in its bubble, one per
// address, and a rebuild keeps them (a new tile would fetch its thumbnail
// again).
TEST_F(Live, LinkedFilesBecomeTilesThatOutliveRebuilds) {
  connect();
  ConversationPtr vera;
  for (const ConversationPtr& c : ws->book().chats)
    if (c->title == u("Вера")) vera = c;
  ASSERT_TRUE(vera);
  ws->open(vera);
  auto load = gate.openFor("GET", "messages");
  ASSERT_TRUE(load);
  FakeGate::answer(load,
                   messagesPage({directMessage(40, 9, "Вера",
                                               "<p>Смотри <a href=\"/user_uploads/2/ab/k1/plan.pdf\">plan.pdf</a> и "
                                               "<a href=\"/user_uploads/2/ab/k2/photo.png\">photo.png</a></p>")},
                                true));
  ThreadView* thread = ws->thread();
  ASSERT_EQ(thread->entries()->rowCount(), 1);
  const auto tilesOf = [&] { return thread->entries()->index(0).data(ThreadEntries::TilesRole).toList(); };
  const QVariantList tiles = tilesOf();
  ASSERT_EQ(tiles.size(), 2);
  auto* pdf = qobject_cast<UploadTile*>(tiles[0].value<QObject*>());
  auto* photo = qobject_cast<UploadTile*>(tiles[1].value<QObject*>());
  ASSERT_TRUE(pdf && photo);
  EXPECT_EQ(pdf->name(), u("plan.pdf"));
  EXPECT_FALSE(pdf->photo());
  EXPECT_TRUE(photo->photo());
  ws->rebuild();
  thread->refresh();
  const QVariantList again = tilesOf();
  ASSERT_EQ(again.size(), 2);
  // The pointers are compared, not the contents: an equal but newly made tile would fail here.
  EXPECT_EQ(again[0].value<QObject*>(), pdf);
  EXPECT_EQ(again[1].value<QObject*>(), photo);
}

// With live data the channels tab is the channel pane, the favorites are
// shown only on their tab, and the thread marks what it shows as read.
TEST_F(Live, TheLiveTabsShowTheirPanesAndTheThreadReads) {
  connect();
  ASSERT_NE(ws->channelPane(), nullptr);
  ASSERT_NE(ws->favoritesPane(), nullptr);
  ASSERT_NE(ws->favorites(), nullptr);
  EXPECT_EQ(ws->avatars(), &hub->avatars());
  ws->selectTab(Workspace::Tab::Channels);
  EXPECT_EQ(ws->body(), Workspace::Body::ChannelPane);
  EXPECT_FALSE(ws->favorites()->shown());
  ws->selectTab(Workspace::Tab::Favorites);
  EXPECT_EQ(ws->body(), Workspace::Body::FavoritesPane);
  EXPECT_TRUE(ws->favorites()->shown());
  ws->selectTab(Workspace::Tab::Chats);
  EXPECT_EQ(ws->body(), Workspace::Body::Conversations);
  EXPECT_FALSE(ws->favorites()->shown());

  ConversationPtr vera;
  for (const ConversationPtr& c : ws->book().chats)
    if (c->title == u("Вера")) vera = c;
  ASSERT_TRUE(vera);
  ws->open(vera);
  ASSERT_NE(ws->thread(), nullptr);
  EXPECT_NE(ws->thread()->readMarker(), nullptr);
  EXPECT_EQ(ws->thread()->avatars(), &hub->avatars());
}

TEST_F(Live, ARejectedSendKeepsTheText) {
  connect();
  // The thread's own window stays unanswered here; the send does not wait for it.
  ws->open(ws->book().chats.first());
  ThreadView* thread = ws->thread();
  thread->composer()->setInput(u("ответ"));
  thread->composer()->send();
  auto sent = gate.openFor("POST", "messages");
  ASSERT_TRUE(sent);
  FakeGate::fail(sent, Fault::unavailable);
  ASSERT_TRUE(lt::spinUntil([&] { return !thread->composer()->sending(); }));
  // An unavailable server leaves open whether the message arrived, so the notice asks to check the
  // chat before repeating.
  EXPECT_EQ(thread->composer()->sendError(), u("Отправка не подтверждена. Проверьте чат перед повтором."));
  EXPECT_EQ(thread->composer()->input(), u("ответ"));
}

TEST_F(Live, AnExpiredSessionClosesTheWorkspaceWithNothing) {
  connect();
  int expired = 0;
  std::vector<bool> closed;
  QObject::connect(ws.get(), &Workspace::sessionExpired, [&] { ++expired; });
  QObject::connect(ws.get(), &RouteModel::closeRequested, [&](const QVariant&, bool has) { closed.push_back(has); });
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  // A login fault ends the session, where the unavailable fault in StatusFollowsTheHub takes the
  // workspace offline.
  FakeGate::fail(poll, Fault::login);
  EXPECT_EQ(expired, 1);
  // One recorded false means the route asked to close once and handed back no value.
  EXPECT_EQ(closed, std::vector<bool>{false});
  EXPECT_EQ(expiredNotice(), u("Сеанс истёк. Войдите снова."));
}

class LiveTunnel : public Live {
 protected:
  // Runs inside the base SetUp. The fixture keeps the shared pointer because the setup takes a raw
  // one.
  AwgTunnel* tunnel() override {
    awg = AwgTunnel::create(QUrl(u("https://chat.pellix.test")), store);
    return awg.get();
  }
  // Declared before awg, so the fixture lets go of the tunnel before the store is destroyed.
  EmptyStore store;
  std::shared_ptr<AwgTunnel> awg;
};

TEST_F(LiveTunnel, AnUnverifiedTunnelLocksTheThreadAndShowsTheVpnLine) {
  connect();
  ASSERT_FALSE(awg->verified());
  EXPECT_EQ(ws->statusChip(), u("VPN …"));
  EXPECT_TRUE(ws->vpnLine());
  EXPECT_EQ(ws->connectionLine(), u("Восстанавливаем VPN · Настройки"));
  EXPECT_TRUE(ws->locked());
  // The hub has connected and older messages exist, so it is the unverified tunnel that stops
  // paging.
  EXPECT_FALSE(ws->conversations()->canPage());
  ws->selectTab(Workspace::Tab::Settings);
  EXPECT_FALSE(ws->vpnLine());
  ws->selectTab(Workspace::Tab::Chats);
  ws->open(ws->book().chats.first());
  ThreadView* thread = ws->thread();
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->locked());
  thread->composer()->setInput(u("не уйдёт"));
  EXPECT_FALSE(thread->composer()->canSend());
  // send() is called although canSend() is false, to show that it checks for itself and posts
  // nothing.
  thread->composer()->send();
  EXPECT_FALSE(gate.openFor("POST", "messages"));
}

}  // namespace
