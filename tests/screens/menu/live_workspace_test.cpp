// The running workspace over the hand-answered gate, through the real
// views: user photos (the one-to-one row and thread header show the person,
// a group chat's bubbles carry the sender's photo, a one-to-one chat's do
// not, the settings tab shows the user's own at its full size), and a chat
// picked in the new-chat dialog opening on a fresh chats tab.
#include "app_appearance.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"
#include "navigator.h"
#include "pieces/new_chat.h"
#include "workspace.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/live_gate.h"
#include "harness/pictures.h"
#include "harness/text.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;

namespace {

using namespace pellix::screens::testing;

constexpr qint64 kOwnId = 7;  // the hand-answered gate's signed-in user

nlohmann::json person(qint64 id, const char* name) {
  return {{"id", id}, {"full_name", name}, {"email", "u" + std::to_string(id) + "@pellix.test"}};
}

// The sender is user 9 whatever the recipients are, so both chats would show the same person's
// photo. The id is added to a fixed timestamp, which makes message 402 one second newer than 401.
nlohmann::json direct(qint64 id, nlohmann::json recipients) {
  return {{"id", id},
          {"type", "private"},
          {"sender_id", 9},
          {"sender_full_name", "Борис Котов"},
          {"avatar_url", "/user_avatars/2/9.png"},
          {"display_recipient", std::move(recipients)},
          {"subject", ""},
          {"content", "<p>Привет</p>"},
          {"content_type", "text/html"},
          {"timestamp", 1766300000 + id},
          {"flags", nlohmann::json::array({"read"})},
          {"reactions", nlohmann::json::array()}};
}

// Builds the client from the bottom up: a session over the fake gate, the chats hub filled from
// two canned messages, the workspace on top of the hub, and a QML window showing it. The tests
// drive the workspace directly and then read the result from the items in the window, found by
// object name.
class LiveWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    session = std::make_unique<ZulipSession>(gate.gate());
    signInOverGate(*session);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    const nlohmann::json messages = nlohmann::json::array(
        {direct(401, {person(kOwnId, "Анна Петрова"), person(9, "Борис Котов")}),
         direct(402, {person(kOwnId, "Анна Петрова"), person(9, "Борис Котов"), person(12, "Вера Лосева")})});
    // Only the message list is answered here; other requests get nullopt. The list is captured by
    // value because the responder must not depend on a local of SetUp.
    gate.setResponder([messages](const lt::GateRequest& r) -> std::optional<nlohmann::json> {
      if (r.is("GET", "messages"))
        return nlohmann::json{{"result", "success"}, {"msg", ""}, {"messages", messages}, {"found_oldest", true}};
      return std::nullopt;
    });
    hub->refresh();
    // The refresh finishes later, in the event loop. The tests pass chat(1) and chat(2) straight
    // to the workspace, and chat() gives null until the history holds them.
    ASSERT_TRUE(lt::spinUntil([&] { return chat(1) && chat(2); }));

    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs);
    navigator = std::make_unique<Navigator>();
    // The setup takes plain pointers; the fixture stays the owner of the settings, the appearance
    // and the hub.
    WorkspaceSetup setup;
    setup.realm = QUrl("https://chat.pellix.test");
    setup.preferences = prefs.get();
    setup.appearance = appearance.get();
    setup.live = hub.get();
    workspace = homeWorkspace(*navigator, setup);

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    // Set before the window is made, so that warnings raised while its QML loads count as well.
    failOnWarnings(*engine);
    window = makeWindow(*engine, routeWindowQml({.width = 1100, .height = 760}),
                        QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("navigator"), QVariant::fromValue(navigator.get())},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(lt::spinUntil([&] { return find(u("workspace")) != nullptr; }));
  }

  void TearDown() override {
    // The QML side goes first, because its items are bound to the navigator and the appearance.
    // The hub must still exist for failWaiting, so it is left to the destructor.
    engine.reset();
    navigator.reset();  // takes the workspace with it
    failWaiting(gate, hub.get());
  }

  // The direct conversation with this many other people.
  ConversationPtr chat(int others) const {
    // The signed-in user is not counted among the recipients: message 401 lists two people and is
    // found by chat(1), message 402 lists three and is found by chat(2). The destination may be
    // null, so it is tested first.
    for (const ConversationPtr& c : hub->history().conversations())
      if (c->destination && c->destination->isDirect() && c->destination->recipients().size() == others) return c;
    return nullptr;
  }
  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  QQuickItem* waitFor(const QString& name) const {
    QQuickItem* found = nullptr;
    // The result of the wait is dropped: after a timeout found is still null, and the caller has
    // to check for it.
    lt::spinUntil([&] { return (found = find(name)) != nullptr; });
    return found;
  }
  // The photo a loader shows, with its user.
  static QQuickItem* shown(QQuickItem* loader) {
    // Null for a missing loader, for an inactive one and for one whose item isn't there yet, so
    // waiting for a non-null result also waits for the photo to load.
    return loader && loader->property("active").toBool() ? loader->property("item").value<QQuickItem*>() : nullptr;
  }

  // Members are destroyed in reverse order, which the order here relies on: the hub goes before
  // the session it refers to, the session before the gate, and the settings before the directory
  // that holds their file.
  QTemporaryDir dir;
  lt::FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Navigator> navigator;
  Workspace* workspace = nullptr;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_F(LiveWorkspace, OneToOneRowsHeaderGroupBubblesAndTheSettingsTab) {
  QQuickItem* rowPhoto = nullptr;
  ASSERT_TRUE(lt::spinUntil([&] {
    // The search runs again on each pass, since the rows may not exist yet on the first one. It
    // goes by prefix because the rest of the name belongs to the row.
    rowPhoto =
        searchItem(window->contentItem(), [](QQuickItem* i) { return i->objectName().startsWith(u("row-photo-")); });
    return shown(rowPhoto) != nullptr;
  }));
  // The other person in the chat, not the signed-in user 7.
  EXPECT_EQ(shown(rowPhoto)->property("userId").toInt(), 9);
  EXPECT_EQ(shown(rowPhoto)->width(), 45);

  workspace->open(chat(1));
  QQuickItem* header = waitFor(u("thread-photo"));
  ASSERT_NE(shown(header), nullptr);
  EXPECT_EQ(shown(header)->property("userId").toInt(), 9);
  QQuickItem* bubblePhoto = waitFor(u("photo-401"));
  // The loader exists even where no photo is shown. Checking that first keeps a missing bubble
  // from passing as a bubble without a photo.
  ASSERT_NE(bubblePhoto, nullptr);
  EXPECT_FALSE(bubblePhoto->property("active").toBool()) << "no photo column in a one-to-one chat";

  workspace->open(chat(2));
  // Waiting for the photo of message 402 also waits for the thread to change over from the first
  // chat, so the header checked next is the group's.
  ASSERT_TRUE(lt::spinUntil([&] { return shown(find(u("photo-402"))) != nullptr; }));
  EXPECT_EQ(shown(find(u("thread-photo"))), nullptr);
  QQuickItem* groupPhoto = shown(find(u("photo-402")));
  QQuickItem* box = find(u("bubble-402"));
  ASSERT_NE(box, nullptr);
  // The two items need not share a parent, so both tops are compared in scene coordinates.
  EXPECT_EQ(groupPhoto->mapToScene(QPointF(0, 0)).y(), box->mapToScene(QPointF(0, 0)).y()) << "aligned to the top";

  workspace->selectTab(Workspace::Tab::Settings);
  QQuickItem* own = waitFor(u("settings-photo"));
  ASSERT_NE(shown(own), nullptr);
  EXPECT_EQ(shown(own)->property("userId").toLongLong(), kOwnId);
  // This measures the loader, not the photo inside it.
  EXPECT_EQ(own->width(), 42);
  QQuickItem* name = find(u("settings-profile-name"));
  ASSERT_NE(name, nullptr);
  // The name starts at or beyond the right edge of the photo, so the two don't overlap.
  EXPECT_GE(name->mapToScene(QPointF(0, 0)).x(), own->mapToScene(QPointF(own->width(), 0)).x());
  lt::settle(200);
  saveShot(window, u(PELLIX_SHOT_DIR "/settings-live-photo.png"));
}

// With live data the channels and favorites tabs show their panes, made
// when their tab is first chosen.
TEST_F(LiveWorkspace, TheChannelsAndFavoritesTabsShowTheirPanes) {
  EXPECT_EQ(find(u("channel-pane")), nullptr);
  EXPECT_EQ(find(u("favorites-pane")), nullptr);
  workspace->selectTab(1);
  QQuickItem* channels = waitFor(u("channel-pane"));
  ASSERT_NE(channels, nullptr);
  // The item must show the workspace's own pane object, not a second one made for the view.
  EXPECT_EQ(channels->property("pane").value<QObject*>(), workspace->channelPane());
  EXPECT_TRUE(lt::spinUntil([&] { return channels->width() > 0 && channels->height() > 0; })) << "laid out in the tab";
  workspace->selectTab(3);
  QQuickItem* favorites = waitFor(u("favorites-pane"));
  ASSERT_NE(favorites, nullptr);
  EXPECT_EQ(favorites->property("pane").value<QObject*>(), workspace->favoritesPane());
  EXPECT_EQ(find(u("channel-pane")), nullptr) << "the pane of a tab not shown is not kept";
}

// A chat picked in "Новый чат" opens on the chats tab as a tab switch
// leaves it: no search, the first chip.
TEST_F(LiveWorkspace, ANewChatOpensOnAFreshChatsTab) {
  // Both values differ from the defaults expected at the end, so those checks can't pass just
  // because nothing was touched.
  workspace->setSearch(u("Вера"));
  workspace->setChip(Workspace::Chip::Direct);
  QQuickItem* button = waitFor(u("new-chat"));
  ASSERT_NE(button, nullptr);
  clickItem(button);
  ASSERT_TRUE(lt::spinUntil([&] { return navigator->topName() == u("new-chat"); }));
  // Finishing the top model stands in for the user's pick in the dialog. The wait above makes sure
  // that the top screen is the dialog and no longer the workspace.
  navigator->topModel()->finish(QVariant::fromValue(chat(2)));
  ASSERT_TRUE(lt::spinUntil([&] { return workspace->selected() == chat(2); }));
  EXPECT_EQ(workspace->tab(), Workspace::Tab::Chats);
  EXPECT_EQ(workspace->search(), QString());
  EXPECT_EQ(workspace->chip(), Workspace::Chip::All);
}

}  // namespace
