// Read marking in the running workspace over the hand-answered gate: the
// thread's unread messages are on screen, but nothing is marked read while
// the window is minimised, while the app is inactive or while a dialog route
// lies above the workspace. The conditions come through the real navigator
// and life cycle; once the cover goes, the messages are marked.
#include "app_appearance.h"
#include "app_root.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "lifecycle/life_cycle.h"
#include "live_support.h"
#include "navigator.h"
#include "workspace.h"

#include "harness/items.h"
#include "harness/live_gate.h"
#include "harness/text.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace pellix;
using namespace pellix::screens;

namespace {

using namespace pellix::screens::testing;

// This size leaves the thread enough height to build the bubble of the last message, which the
// test waits for.
const QByteArray kWindow = routeWindowQml({.width = 1100, .height = 800});

// The empty flags array is what makes a message unread. The timestamp grows with the id, so 302 is
// newer than 301 and comes last in the thread.
nlohmann::json unread(qint64 id) {
  return {{"id", id},
          {"type", "stream"},
          {"sender_id", 9},
          {"sender_full_name", "Борис Котов"},
          {"stream_id", 1},
          {"display_recipient", "общий"},
          {"subject", "План"},
          {"content", "<p>Новое сообщение " + std::to_string(id) + "</p>"},
          {"content_type", "text/html"},
          {"timestamp", 1766300000 + id},
          {"flags", nlohmann::json::array()},
          {"reactions", nlohmann::json::array()}};
}

// What keeps the thread from being read, and how it goes again.
struct Cover {
  // Becomes the suffix of the generated test name, so it must be unique among the covers and hold
  // only letters, digits or underscores.
  const char* name;
  std::function<void(QQuickWindow*, Navigator&, LifeCycle&)> on;
  std::function<void(QQuickWindow*, Navigator&, LifeCycle&)> off;
};

// One fixture runs per cover. The members are declared so that what is borrowed comes before its
// borrower: the session before the hub, and life before the navigator.
class ThreadReading : public ::testing::TestWithParam<Cover> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    session = std::make_unique<ZulipSession>(gate.gate());
    signInOverGate(*session);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    const nlohmann::json messages = nlohmann::json::array({unread(301), unread(302)});
    // The list is captured by value because the responder is still called after SetUp has
    // returned. Requests that get nullopt stay waiting until TearDown fails them.
    gate.setResponder([messages](const lt::GateRequest& r) -> std::optional<nlohmann::json> {
      if (r.is("GET", "messages"))
        return nlohmann::json{{"result", "success"}, {"msg", ""}, {"messages", messages}, {"found_oldest", true}};
      if (r.is("POST", "messages/flags"))
        return nlohmann::json{{"result", "success"}, {"msg", ""}, {"messages", {301, 302}}};
      return std::nullopt;
    });
    hub->refresh();
    // The refresh finishes through the event loop, and chat() is null until the conversation has
    // arrived.
    ASSERT_TRUE(lt::spinUntil([&] { return chat() != nullptr && chat()->entries.size() == 2; }));

    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs);
    navigator = std::make_unique<Navigator>();
    navigator->define(u("ask"), screenUrl(u("qml/AskDialog.qml")), true);
    WorkspaceSetup setup;
    setup.realm = QUrl("https://chat.pellix.test");
    setup.preferences = prefs.get();
    setup.appearance = appearance.get();
    setup.live = hub.get();
    // The workspace gets the same LifeCycle that the covers drive, so a state set there reaches
    // the read marking.
    setup.life = &life;
    workspace = homeWorkspace(*navigator, setup);

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    failOnWarnings(*engine);
    window = makeWindow(*engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("navigator"), QVariant::fromValue(navigator.get())},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    life.watch(window);
    // Every case starts from Resumed; otherwise the absence of marks could come from a window not
    // yet active and not from the cover.
    ASSERT_TRUE(lt::spinUntil([&] { return life.state() == LifeState::Resumed; }));
    ASSERT_TRUE(lt::spinUntil([&] { return findItem(window->contentItem(), u("workspace")) != nullptr; }));
  }

  void TearDown() override {
    // The life cycle outlives the window, so it lets go of it before the engine is destroyed. The
    // engine in turn goes before the navigator that its QML holds as a property.
    life.watch(nullptr);
    engine.reset();
    navigator.reset();  // takes the workspace with it
    failWaiting(gate, hub.get());
  }

  // The key carries the topic in lower case: subject "План" in stream 1 is found under
  // "stream:1:план".
  ConversationPtr chat() const { return hub->history().conversations().value(u("stream:1:план")); }
  // Counts requests, not messages: marking 301 and 302 together gives 1.
  size_t marks() const { return gate.count("POST", "messages/flags"); }

  QTemporaryDir dir;
  lt::FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  LifeCycle life;
  std::unique_ptr<Navigator> navigator;
  Workspace* workspace = nullptr;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_P(ThreadReading, NothingIsMarkedWhileCovered) {
  const Cover& cover = GetParam();
  // The cover goes on before the thread opens, so there is no uncovered moment in which the
  // messages could be marked.
  cover.on(window, *navigator, life);
  workspace->open(chat());
  // Without this wait the zero below would also hold for a thread that was never drawn.
  ASSERT_TRUE(lt::spinUntil([&] { return findItem(window->contentItem(), u("bubble-302")) != nullptr; }));
  lt::settle(1200);  // well past the read debounce
  EXPECT_EQ(marks(), 0u);
  EXPECT_TRUE(chat()->entries.last().unread());

  cover.off(window, *navigator, life);
  // Nothing is reopened or scrolled here: removing the cover alone has to trigger the marking, and
  // both ids must travel in one request.
  ASSERT_TRUE(lt::spinUntil([&] { return marks() == 1; }, 3000));
  const lt::GateRequest& sent = gate.log().back();
  EXPECT_EQ(sent.form.value("op"), "add");
  EXPECT_EQ(sent.form.value("flag"), "read");
  EXPECT_EQ(sent.form.value("messages"), "[301,302]");
}

// A question that stays open until `off` presses its button.
QCoro::Task<> askAndForget(Navigator* navigator, QString title, QList<AskModel::Button> buttons) {
  // The coroutine suspends here until an answer comes. Title and buttons are taken by value so
  // that they live in its frame after the caller has returned.
  co_await navigator->ask(std::move(title), QString(), std::move(buttons));
}

void askOn(QQuickWindow*, Navigator& nav, LifeCycle&) {
  askAndForget(&nav, u("Вопрос"), {{u("ok"), u("Понятно"), true}});
  ASSERT_EQ(nav.topName(), u("ask"));
}
// The cast is unchecked, so this may run only while the ask route is on top, as askOn asserts.
void answerAsk(QQuickWindow*, Navigator& nav, LifeCycle&) { static_cast<AskModel*>(nav.topModel())->press(u("ok")); }
void minimise(QQuickWindow* w, Navigator&, LifeCycle& life) {
  w->showMinimized();
  // The window reports its new state through events, so the test may go on only once the life
  // cycle has followed.
  ASSERT_TRUE(lt::spinUntil([&] { return life.state() == LifeState::Hidden; }));
}
void restore(QQuickWindow* w, Navigator&, LifeCycle&) { w->showNormal(); }
// The platform glue reports the app in the background, then back.
void deactivate(QQuickWindow*, Navigator&, LifeCycle& life) { life.setState(LifeState::Inactive); }
// Sets the state directly and leaves the window as it is, so this case differs from the minimised
// one in the life cycle alone.
void activate(QQuickWindow*, Navigator&, LifeCycle& life) { life.setState(LifeState::Resumed); }

const Cover kCovers[] = {
    {"dialog", askOn, answerAsk}, {"minimised", minimise, restore}, {"inactive", deactivate, activate}};

INSTANTIATE_TEST_SUITE_P(Covers, ThreadReading, ::testing::ValuesIn(kCovers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
