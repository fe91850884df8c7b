// The menu's views offscreen over a demo menu: opening it by the message's
// actions button, the demo's four lines, choosing an action, and a
// dialog answered through its buttons; then pictures of the live menu and
// the emoji grid in both themes.
#include "app_appearance.h"
#include "core/live_chats.h"
#include "core/message_actions.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"
#include "message_dialogs.h"
#include "message_menu.h"

#include "harness/appearance.h"
#include "harness/items.h"
#include "harness/live_gate.h"
#include "harness/pictures.h"
#include "harness/text.h"
#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QSettings>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

using namespace pellix;
using namespace pellix::screens;

namespace {

using namespace pellix::screens::testing;

// The id passed to openFor here has to match message.id in the fixture's SetUp, since entryById
// answers for that one id. Both bridge objects are required properties, so the window cannot be
// created unless makeWindow is handed them as initial values.
const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
import Pellix.Menu

ApplicationWindow {
    id: window
    required property MessageMenu menu
    required property MenuDialogs dialogs
    width: 600
    height: 600
    visible: true
    Button {
        id: actions
        objectName: "actions-5"
        x: 100; y: 40
        text: "⋮"
        onClicked: popup.openFor(5, actions, null)
    }
    MessageMenuPopup { id: popup; menu: window.menu }
    MenuDialogsHost { bridge: window.dialogs }
}
)";

// A menu over one message, with no actions and no live hub set in its Setup, which is what makes
// it the demo menu. The notice and copy hooks write into notices and copied, so a test reads the
// effect of a choice there instead of from the system clipboard.
class MenuUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    message.id = 5;
    message.author = u("Вы");
    message.text = u("привет");
    MessageMenu::Setup s;
    s.conversation = std::make_shared<Conversation>(u("Команда"), std::nullopt, 0, 0, QList<Entry>{message});
    s.notice = [this](QString t) { notices.append(t); };
    s.copy = [this](QString t) { copied.append(t); };
    // Gives back a copy of the entry, and nothing for an id other than 5, so the menu has to cope
    // with a message that is not found.
    s.entryById = [this](qint64 id) -> std::optional<Entry> {
      if (id == message.id) return message;
      return std::nullopt;
    };
    // Reads s.conversation, so it has to come after that member is filled and before s is moved
    // into the menu.
    s.dialogs = dialogs.hooks(s.conversation, {});
    menu = std::make_unique<MessageMenu>(std::move(s));

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    // Hooked up before the window is made, so that warnings raised while the QML loads are caught
    // as well as later ones.
    failOnWarnings(*engine);
    window = makeWindow(*engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("menu"), QVariant::fromValue(menu.get())}, {u("dialogs"), QVariant::fromValue(&dialogs)}});
    // A fatal failure in SetUp makes the framework skip the test body but still run TearDown, so
    // TearDown must work with a half-built fixture.
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(lt::spinUntil([&] { return find(u("actions-5")) != nullptr; }));
  }

  // The engine goes first because the QML it owns has bindings on the menu; the other order would
  // leave them reading a destroyed object. The dialogs bridge is a plain member and outlives both.
  void TearDown() override {
    engine.reset();
    menu.reset();
  }

  // From the window's root item, whose children include the popups' overlay.
  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  // Waits up to three seconds for the named item, then emits its clicked signal through the
  // meta-object. No mouse event is sent, so position, overlap and focus play no part. A failed
  // ASSERT leaves just this helper: the test is marked as failed, yet the caller goes on to its
  // next line.
  void click(const char* name) {
    QQuickItem* button = nullptr;
    ASSERT_TRUE(lt::spinUntil([&] { return (button = find(u(name))) != nullptr; }, 3000)) << name;
    QMetaObject::invokeMethod(button, "clicked");
  }

  Entry message;
  MenuDialogs dialogs;
  std::unique_ptr<MessageMenu> menu;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QTemporaryDir dir;
  QStringList notices, copied;
};

// Goes through the menu twice: once to copy, once to fold. The second opening also shows that a
// menu closed by a choice can be opened again.
TEST_F(MenuUiTest, OpensByTheActionsButtonAndRunsTheChoice) {
  click("actions-5");
  if (!lt::spinUntil([&] { return find(u("menu-quote")) != nullptr; }, 3000)) {
    // On a timeout the whole item tree goes to stderr, two spaces deeper per level, to show
    // whether the popup is missing or merely hidden. The lambda is held in a std::function because
    // it has to call itself by name.
    std::function<void(QQuickItem*, int)> dump = [&](QQuickItem* i, int d) {
      std::cerr << std::string(d * 2, ' ') << i->metaObject()->className() << " " << i->objectName().toStdString()
                << (i->isVisible() ? "" : " (hidden)") << "\n";
      for (QQuickItem* c : i->childItems()) dump(c, d + 1);
    };
    dump(window->contentItem(), 0);
    FAIL();
  }
  for (const char* name : {"menu-copy", "menu-star", "menu-fold"}) EXPECT_NE(find(u(name)), nullptr) << name;
  // These lines must stay out while the Setup has no actions and no hub; the live fixture below
  // finds forward and link.
  for (const char* name : {"menu-forward", "menu-delete", "menu-link"}) EXPECT_EQ(find(u(name)), nullptr) << name;
  EXPECT_EQ(find(u("quick-👍")), nullptr);  // no quick row in the demo

  click("menu-copy");
  // The choice may finish after the click has returned, so the test waits for the notice before it
  // compares what was copied.
  ASSERT_TRUE(lt::spinUntil([&] { return !notices.isEmpty(); }, 3000));
  EXPECT_EQ(copied, QStringList{u("привет")});
  EXPECT_EQ(notices, QStringList{u("Текст скопирован")});
  // Choosing a line must also close the menu. The wait matters for the next step too, which looks
  // for lines of a freshly opened menu.
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("menu-quote")) == nullptr; }, 3000));

  click("actions-5");
  click("menu-fold");
  ASSERT_TRUE(lt::spinUntil([&] { return menu->folded(5); }, 3000));
}

TEST_F(MenuUiTest, ConfirmDialogAnswersThroughItsButtons) {
  // Three states in one object: no value while the dialog is open, false after cancel, true after
  // confirm. It is shared because the coroutine writes to it after ask has returned to the test.
  auto answered = std::make_shared<std::optional<bool>>();
  // Everything the coroutine needs arrives by value and is kept in its frame. The lambda captures
  // nothing, so the suspended coroutine never reaches back into the closure.
  auto ask = [](MessageMenu::Dialogs d, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    *out = co_await d.confirm(u("Удалить сообщение?"), u("Удалить"), u("текст"), true);
  };
  MessageMenu::Dialogs d = dialogs.hooks(nullptr, {});
  // The returned task is dropped on purpose of running detached: a QCoro task starts at once, so
  // the question has been asked by the time this line ends, and the event loop inside click and
  // spinUntil carries it on.
  ask(d, answered);
  click("confirm-cancel");
  ASSERT_TRUE(lt::spinUntil([&] { return answered->has_value(); }, 3000));
  EXPECT_FALSE(**answered);
  // Without this the second wait would pass at once on the first answer and the confirm button
  // would go untested.
  answered->reset();
  ask(d, answered);
  click("confirm-ok");
  ASSERT_TRUE(lt::spinUntil([&] { return answered->has_value(); }, 3000));
  EXPECT_TRUE(**answered);
}

}  // namespace

// The live menu of another person's message and the emoji grid, in both
// themes, saved as pictures for a person to look at.
namespace {

constexpr qint64 kOwnId = 7;  // the hand-answered gate's signed-in user

// The themed counterpart of the window above. Message id 101 appears twice, for the chips and for
// the menu, and must match the first message served by the fixture. The functions at the end let
// the test open and close the popup by name from C++.
const char* kThemedWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens
import Pellix.Menu

ApplicationWindow {
    id: window
    required property MessageMenu menu
    required property MenuDialogs dialogs
    required property AppAppearance appearance
    width: 520
    height: 860
    visible: true
    Material.theme: appearance.dark ? Material.Dark : Material.Light
    Material.primary: appearance.primary
    Material.accent: appearance.primary
    Material.background: appearance.surface
    color: appearance.surface
    Rectangle {
        id: bubble
        x: 24; y: 24
        width: 300; height: 110
        radius: 14
        color: appearance.sheet
        Column {
            x: 12; y: 10
            spacing: 6
            Label { text: "Борис"; font.bold: true; color: window.appearance.accent }
            Label { text: "Давайте обсудим план"; color: window.appearance.onSurface }
            ReactionChips {
                width: 276
                menu: window.menu
                messageId: 101
                selectedTone: window.appearance.selected
                accent: window.appearance.accent
                fieldTone: window.appearance.field
                dividerColor: window.appearance.divider
                mutedColor: window.appearance.muted
            }
        }
    }
    MessageMenuPopup {
        id: popup
        objectName: "message-menu"
        menu: window.menu
        dark: window.appearance.dark
        sheetTone: window.appearance.sheet
        selectedTone: window.appearance.selected
        textColor: window.appearance.onSurface
        mutedColor: window.appearance.muted
        dividerColor: window.appearance.divider
    }
    MenuDialogsHost {
        bridge: window.dialogs
        sheetTone: window.appearance.sheet
        accent: window.appearance.accent
    }
    function openMenu() { popup.openFor(101, bubble, null) }
    function closeMenu() { popup.close() }
}
)";

// One channel message as the server would send it, carrying a thumbs-up from user 9 and a heart
// from the signed-in user. That pair gives both kinds of chip: another's reaction and one's own.
// The sender decides the shown name and whether the menu treats the message as own.
nlohmann::json reacted(qint64 id, qint64 sender, const char* text) {
  const nlohmann::json thumbs = {
      {"emoji_name", "thumbs_up"}, {"emoji_code", "1f44d"}, {"reaction_type", "unicode_emoji"}, {"user_id", 9}};
  const nlohmann::json heart = {
      {"emoji_name", "heart"}, {"emoji_code", "2764"}, {"reaction_type", "unicode_emoji"}, {"user_id", kOwnId}};
  return {{"id", id},
          {"type", "stream"},
          {"sender_id", sender},
          {"sender_full_name", sender == kOwnId ? "Анна Петрова" : "Борис"},
          {"stream_id", 1},
          {"display_recipient", "общий"},
          {"subject", "План"},
          {"content", std::string("<p>") + text + "</p>"},
          {"content_type", "text/html"},
          {"timestamp", 1766300000},
          {"flags", nlohmann::json::array()},
          {"reactions", nlohmann::json::array({thumbs, heart})}};
}

// Each test runs once per theme with a real hub behind the menu. Session, hub and actions are
// built in that order because each one takes a reference to the one before.
class MenuShots : public ::testing::TestWithParam<ThemeMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    session = std::make_unique<ZulipSession>(gate.gate());
    signInOverGate(*session);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    actions = std::make_unique<MessageActions>(*hub);
    const nlohmann::json messages =
        nlohmann::json::array({reacted(101, 9, "Давайте обсудим план"), reacted(102, kOwnId, "Согласна")});
    // The messages are captured by value since the local array is gone when SetUp returns, while
    // the gate may call this later. It has to be in place before refresh sends its request.
    gate.setResponder([messages](const lt::GateRequest& r) -> std::optional<nlohmann::json> {
      if (r.is("GET", "messages"))
        return nlohmann::json{{"result", "success"}, {"msg", ""}, {"messages", messages}, {"found_oldest", true}};
      return std::nullopt;
    });
    hub->refresh();
    // The conversation is null until the history has arrived, hence the null check before its
    // entries are read.
    ASSERT_TRUE(lt::spinUntil([&] { return chat() != nullptr && !chat()->entries.isEmpty(); }));

    MessageMenu::Setup s;
    s.conversation = chat();
    s.actions = actions.get();
    s.live = hub.get();
    s.ownUserId = kOwnId;
    // Looks the conversation up afresh on each call, so it sees entries as they are now and not as
    // they were when the menu was built.
    s.entryById = [this](qint64 id) -> std::optional<Entry> {
      for (const Entry& e : chat()->entries)
        if (e.id == id) return e;
      return std::nullopt;
    };
    s.dialogs = dialogs.hooks(s.conversation, {});
    menu = std::make_unique<MessageMenu>(std::move(s));

    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs, GetParam());

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    failOnWarnings(*engine);
    window = makeWindow(*engine, kThemedWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("menu"), QVariant::fromValue(menu.get())},
                         {u("dialogs"), QVariant::fromValue(&dialogs)},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    ASSERT_NE(window, nullptr);
  }

  // An open dialog is dismissed while its window still exists, then the QML goes, then the menu
  // and the actions it points to. The hub is stopped and awaited after its users are gone, and the
  // short settle runs the event loop once more before the members are destroyed.
  void TearDown() override {
    dialogs.dismiss();
    engine.reset();
    menu.reset();
    actions.reset();
    lt::await(hub->stop());
    lt::settle(20);
  }

  // Conversation keys hold the topic in lower case: the subject "План" in stream 1 is found under
  // "stream:1:план".
  ConversationPtr chat() const { return hub->history().conversations().value(u("stream:1:план")); }
  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  // Settles before the grab, so that opening transitions have time to finish and do not end up
  // half drawn in the picture. A name like menu-open becomes menu-open-dark.png or
  // menu-open-light.png, so the two runs do not overwrite each other.
  void shot(const QString& name) {
    lt::settle(300);
    const QString theme = GetParam() == ThemeMode::Dark ? u("dark") : u("light");
    saveShot(window, u(PELLIX_SHOT_DIR "/") + name + u("-") + theme + u(".png"));
  }

  QTemporaryDir dir;
  lt::FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<MessageActions> actions;
  MenuDialogs dialogs;
  std::unique_ptr<MessageMenu> menu;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_P(MenuShots, TheOpenMenuAndTheEmojiGrid) {
  // The chips under the message: the other's 👍 and the own ❤️.
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("react-101-1f44d")) && find(u("react-101-2764")); }));

  QMetaObject::invokeMethod(window, "openMenu");
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("menu-link")) != nullptr; }));
  // The live menu of another person's message in a channel.
  for (const char* name : {"quick-👍", "menu-quote", "menu-forward", "menu-move", "menu-react", "menu-unread",
                           "menu-remind", "menu-readers"})
    EXPECT_NE(find(u(name)), nullptr) << name;
  // Message 101 was sent by user 9, not by the signed-in user 7, so edit and delete have no place
  // in its menu.
  for (const char* name : {"menu-edit", "menu-delete"}) EXPECT_EQ(find(u(name)), nullptr) << name;
  // The longest lines fit whole in the 520-pixel window, within its margins.
  QQuickItem* popup = find(u("menu-unread"))->parentItem();
  // Climbs from a menu line to the item that stands for the whole popup. It stops at Qt's popup
  // item, or at the last item below the window's content if there is none of that class.
  while (popup && popup->parentItem() != window->contentItem() && !popup->inherits("QQuickPopupItem"))
    popup = popup->parentItem();
  ASSERT_NE(popup, nullptr);
  // Twelve pixels of margin on each side: with the window at 520 the popup may be 496 wide, lying
  // between 12 and 508 in scene coordinates.
  EXPECT_LE(popup->width(), window->width() - 24);
  const QRectF placed = popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()));
  EXPECT_GE(placed.left(), 12);
  EXPECT_LE(placed.right(), window->width() - 12);
  for (const char* name : {"menu-unread", "menu-readers", "menu-link"}) {
    // Visits the line and all its descendants, because the text sits somewhere inside the line's
    // item. Qt Quick sets truncated on a text that was elided or cut, which a width check alone
    // would miss.
    std::function<void(QQuickItem*)> whole = [&](QQuickItem* item) {
      if (item->inherits("QQuickText")) {
        EXPECT_FALSE(item->property("truncated").toBool())
            << name << ": " << item->property("text").toString().toStdString();
      }
      for (QQuickItem* child : item->childItems()) whole(child);
    };
    whole(find(u(name)));
  }
  shot(u("menu-open"));
  QMetaObject::invokeMethod(window, "closeMenu");
  // The menu has to be gone before the emoji dialog opens, or it would be in the next picture.
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("menu-link")) == nullptr; }));

  auto chosen = std::make_shared<std::optional<QString>>();
  auto pick = [](MenuDialogs* d, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<> {
    *out = co_await d->chooseEmoji(true);
  };
  pick(&dialogs, chosen);
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("emoji-🎉")) != nullptr; }));
  shot(u("menu-emoji"));
  QMetaObject::invokeMethod(find(u("emoji-🎉")), "clicked");
  ASSERT_TRUE(lt::spinUntil([&] { return chosen->has_value(); }));
  EXPECT_EQ(**chosen, u("🎉"));
}

// The generator turns the parameter into the end of the test's name, dark or light. The framework
// wants these suffixes unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Themes, MenuShots, ::testing::Values(ThemeMode::Light, ThemeMode::Dark),
                         [](const auto& info) { return info.param == ThemeMode::Dark ? "dark" : "light"; });

}  // namespace
