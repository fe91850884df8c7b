// The message menu over a signed-in session whose REST answers the test
// gives by hand, with every dialog answered by the test: the entries for
// own, others' and demo messages, each action's request, the three failure
// notices, one changing action per message, and the reaction chips.
#include "core/live_chats.h"
#include "core/message_actions.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"
#include "message_dialogs.h"
#include "message_menu.h"

#include "harness/live_gate.h"
#include "harness/text.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using lt::FakeGate;
using lt::GateRequest;
using nlohmann::json;

namespace {

using namespace pellix::screens::testing;

// A MessageMenu gets its data from a live hub, and every way out of it ends in a fixture field:
// notices, copied text, quotes, confirmations and opened dialogs. The gate's responder serves the
// message window and whatever a test put into answers; other requests stay held until the test
// answers or fails them. So a test scripts its answers before it starts an action, or starts the
// action, finds the held request and decides its outcome. The last tests check the dialogs' own
// rules and need no session.
constexpr qint64 kOwnId = 7;

// The three reactions make two groups: thumbs_up from user 9, and heart from the user's own id 7
// and from 9. The chip test counts on this, as do the quick cells.
json message(qint64 id, qint64 sender, const char* topic = "План") {
  return {{"id", id},
          {"type", "stream"},
          {"sender_id", sender},
          {"sender_full_name", sender == kOwnId ? "Анна Петрова" : "Борис"},
          {"stream_id", 1},
          {"display_recipient", "общий"},
          {"subject", topic},
          {"content", "<p>текст</p>"},
          {"content_type", "text/html"},
          {"timestamp", 1766300000},
          {"flags", json::array()},
          {"reactions",
           {{{"emoji_name", "thumbs_up"}, {"emoji_code", "1f44d"}, {"reaction_type", "unicode_emoji"}, {"user_id", 9}},
            {{"emoji_name", "heart"}, {"emoji_code", "2764"}, {"reaction_type", "unicode_emoji"}, {"user_id", kOwnId}},
            {{"emoji_name", "heart"}, {"emoji_code", "2764"}, {"reaction_type", "unicode_emoji"}, {"user_id", 9}}}}};
}

json ok(json extra = json::object()) {
  json a = {{"result", "success"}, {"msg", ""}};
  // Keys in extra are merged over the success answer and win on a clash: ok({{"id", 200}}) has
  // result, msg and id.
  a.update(extra);
  return a;
}

template <typename T>
QCoro::Task<T> ready(T value) {
  // Finished as soon as it is called, so a dialog answered this way never suspends the action. The
  // value is copied in, so changing the fixture's field later does not alter an answer already
  // given.
  co_return value;
}

// Flattens a menu into one list so that order, dividers and entries are compared at once; the
// quick row and the dividers get marks of their own.
QStringList values(const QList<MenuItem>& items) {
  QStringList out;
  for (const MenuItem& i : items)
    out.append(i.kind == MenuItem::Kind::quick ? "(quick)" : i.kind == MenuItem::Kind::divider ? "-" : i.value);
  return out;
}

// The fixture signs in, loads a window with two topics and builds a menu over "План". Its fields
// are either answers the test sets for the dialogs or records of what the menu did.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<ZulipSession>(gate.gate());
    signInOverGate(*session);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    actions = std::make_unique<MessageActions>(*hub);
    // Installed before refresh(), whose window request it has to answer.
    gate.setResponder([this](const GateRequest& r) -> std::optional<json> {
      // Only a request without a narrow gets the window; a narrowed one goes on to the scripted
      // answers.
      if (r.is("GET", "messages") && !r.query.contains("narrow"))
        return ok({{"messages", window}, {"found_oldest", true}});
      // The key is method, space, path, such as "POST messages/flags". It is looked up for each
      // request, so a test can add answers between actions.
      if (answers.contains(r.method + u' ' + r.path)) return answers.value(r.method + u' ' + r.path);
      // No value keeps the request open, which is what lets openFor() find it and the test fail
      // it.
      return std::nullopt;
    });
    hub->refresh();
    // The menu is built from chat("план"), so both topics have to be loaded first.
    ASSERT_TRUE(lt::spinUntil([&] { return chat("план") && chat("итоги"); }));
    menu = make(actions.get());
  }

  void TearDown() override {
    // Failing a request can set off another, so the open ones are drained repeatedly; the limit of
    // 20 rounds keeps the teardown finite.
    for (int round = 0; round < 20; ++round) {
      auto open = gate.open();
      if (open.empty()) break;
      for (auto& h : open) FakeGate::fail(h, Fault::unavailable);
    }
    // The menu holds plain pointers to the actions and the hub, so it goes before the hub is
    // stopped.
    menu.reset();
    lt::await(hub->stop());
    lt::settle(20);
  }

  // A null with makes the demo menu, without actions or live data. The callbacks capture the
  // fixture, so the menu must not outlive it.
  std::unique_ptr<MessageMenu> make(MessageActions* with, ConversationPtr shown = nullptr) {
    MessageMenu::Setup s;
    s.conversation = shown ? shown : chat("план");
    s.actions = with;
    s.live = with ? hub.get() : nullptr;
    s.ownUserId = kOwnId;
    s.notice = [this](QString t) { notices.append(t); };
    s.copy = [this](QString t) { copied.append(t); };
    s.onQuote = [this](QString q, Entry) { quotes.append(q); };
    s.onDemoStar = [this](Entry e) { demoStarred.append(e.id); };
    s.setUnreadMarker = [this](qint64 id) { marker = id; };
    s.restoreUnreadMarker = [this] { marker = -1; };
    // A fixed clock makes reminder times exact: one hour later is 17:45:30.
    s.now = [] { return QDateTime(QDate(2026, 12, 21), QTime(16, 45, 30)); };
    s.dialogs.confirm = [this](QString title, QString, QString body, bool danger) {
      // Joins title, body and the danger mark into one string, so a single comparison covers the
      // whole question. The second argument is left out of it.
      confirms.append(title + u'|' + body + (danger ? "|danger" : ""));
      return ready(confirmAnswer);
    };
    s.dialogs.destination = [this](bool, QList<ConversationPtr> list) {
      // Keeps the candidates so that a test can check what was offered, whatever answer it gives.
      offered = list;
      return ready(destinationAnswer);
    };
    s.dialogs.newChat = [this](bool move) {
      pickerOpened.append(move);
      return ready(pickerAnswer);
    };
    s.dialogs.reminder = [this](QList<ReminderOption> options) {
      // Picks the second option, so the list needs at least two.
      return ready(std::optional<QDateTime>(options.at(1).time));
    };
    s.dialogs.emoji = [this](bool) { return ready(emojiAnswer); };
    // The dialog is only recorded, not shown; a null editDialog proves that none was opened.
    s.dialogs.edit = [this](EditMessage* d) { editDialog = d; };
    s.dialogs.readers = [this](ReadersDialog* d) { readersDialog = d; };
    return std::make_unique<MessageMenu>(std::move(s));
  }

  ConversationPtr chat(const char* topic) const {
    // Conversation keys hold the topic in lower case: "План" is found as "stream:1:план". An
    // unknown key gives null.
    return hub->history().conversations().value(QStringLiteral("stream:1:") + u(topic));
  }
  Entry entry(qint64 id) const {
    for (const auto& c : {chat("план"), chat("итоги")})
      if (c)
        for (const Entry& e : c->entries)
          if (e.id == id) return e;
    // A missing id fails the test without ending it, and the caller goes on with a default entry.
    ADD_FAILURE() << "no entry " << id;
    return {};
  }
  std::vector<GateRequest> requests(const char* method, const char* path) const {
    std::vector<GateRequest> out;
    // The log also holds requests already answered, in the order they came, so back() on the
    // result is the latest.
    for (const GateRequest& r : gate.log())
      if (r.is(method, path)) out.push_back(r);
    return out;
  }
  // Runs an action to its end, so it suits actions whose requests are scripted or that send none.
  // A held request would make the wait time out; such tests watch menu->perform() themselves.
  void perform(qint64 id, const char* action, std::optional<Reaction> group = std::nullopt) {
    auto w = lt::watch(menu->perform(entry(id), u(action), group));
    ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
    EXPECT_FALSE(w->error);  // failures end in notices
  }

  FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<MessageActions> actions;
  std::unique_ptr<MessageMenu> menu;
  // 101 is someone else's and 102 the user's own, both in "План"; 103 stands in "Итоги" and gives
  // move and forward a destination.
  json window = json::array({message(101, 9), message(102, kOwnId), message(103, 9, "Итоги")});
  QMap<QString, json> answers;

  QStringList notices, copied, quotes, confirms;
  QList<qint64> demoStarred;
  // -1 means no marker, both at the start and after a restore.
  qint64 marker = -1;
  bool confirmAnswer = true;
  // Null stands for a closed chooser: the action then ends without a question or a notice.
  ConversationPtr destinationAnswer;
  ConversationPtr pickerAnswer;
  QList<ConversationPtr> offered;
  QList<bool> pickerOpened;
  std::optional<QString> emojiAnswer;
  EditMessage* editDialog = nullptr;
  ReadersDialog* readersDialog = nullptr;
};

TEST_F(MenuTest, EntriesForOwnOthersAndDemoMessages) {
  // Made by hand because the loaded window has channel messages only.
  Entry direct;
  direct.id = 5;
  direct.ownFlag = false;
  struct Case {
    const char* name;
    QList<MenuItem> items;
    QStringList expected;
  };
  const Case cases[] = {
      {"others' in a channel",
       menu->items(entry(101)),
       {"(quick)", "-", "quote", "forward", "copy", "star", "-", "move", "-", "react", "unread", "remind", "fold", "-",
        "readers", "link"}},
      {"own in a channel",
       menu->items(entry(102)),
       {"(quick)", "-", "quote", "forward", "copy", "star", "-", "edit", "move", "delete", "-", "react", "unread",
        "remind", "fold", "-", "readers", "link"}},
      {"others' in a direct chat",
       menuItems(direct, true, false, false),
       {"(quick)", "-", "quote", "forward", "copy", "star", "-", "react", "unread", "remind", "fold", "-", "readers",
        "link"}},
      {"demo", make(nullptr)->items(entry(102)), {"quote", "copy", "star", "fold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(values(c.items), c.expected);
  }
  const QList<MenuItem> own = menu->items(entry(102));
  // Checked both ways: delete is marked as dangerous and no other entry is.
  for (const MenuItem& i : own) EXPECT_EQ(i.danger, i.value == "delete") << i.value.toStdString();

  // The texts that follow the message's state.
  Entry starred = entry(101);
  // entry() returns a copy, so the star is set for this check only and the live message keeps its
  // state.
  starred.starred = true;
  // Index 5 is "star": the quick row, a divider, quote, forward and copy come before it.
  EXPECT_EQ(menuItems(starred, true, true, true)[5].text, u("Убрать из избранного"));
  EXPECT_EQ(menuItems(entry(101), true, true, false)[5].text, u("Добавить в избранное"));
  perform(101, "fold");
  EXPECT_TRUE(menu->folded(101));
  // In this menu index 12 is "fold"; a changed order of entries above moves it.
  EXPECT_EQ(menu->items(entry(101))[12].text, u("Развернуть сообщение"));
  perform(101, "fold");
  EXPECT_FALSE(menu->folded(101));
  EXPECT_EQ(menu->items(entry(101))[12].text, u("Свернуть сообщение"));
}

TEST_F(MenuTest, FailuresEndInTheThreeNotices) {
  struct Case {
    Fault fault;
    const char* text;
  };
  // Four faults but three texts: an unavailable server and a malformed answer both leave it open
  // whether the action took effect.
  const Case cases[] = {
      {Fault::rejected, "Zulip отклонил действие. Проверьте права и доступность сообщения."},
      {Fault::rate, "Слишком много запросов. Повторите позже."},
      {Fault::unavailable, "Действие не подтверждено. Проверьте подключение и обновите чат."},
      {Fault::malformed, "Действие не подтверждено. Проверьте подключение и обновите чат."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.fault));
    notices.clear();
    // Watched directly rather than through the perform() helper, because the request is held and
    // has to be failed before the action can end.
    auto w = lt::watch(menu->perform(entry(101), "star"));
    ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags") != nullptr; }));
    FakeGate::fail(gate.openFor("POST", "messages/flags"), c.fault);
    ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
    EXPECT_EQ(notices, QStringList{u(c.text)});
  }

  // The markdown fetch before the edit dialog fails into a notice too.
  notices.clear();
  auto w = lt::watch(menu->perform(entry(102), "edit"));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("GET", "messages/102") != nullptr; }));
  FakeGate::fail(gate.openFor("GET", "messages/102"), Fault::rate);
  ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
  // The same rate text as for star, though here the fetch that prepares the dialog failed and not
  // the change itself.
  EXPECT_EQ(notices, QStringList{u("Слишком много запросов. Повторите позже.")});
  EXPECT_EQ(editDialog, nullptr);
}

TEST_F(MenuTest, OneChangingActionPerMessageShowsTheRejectedNotice) {
  auto first = lt::watch(menu->perform(entry(101), "star"));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags") != nullptr; }));
  EXPECT_TRUE(menu->busy(101));

  // A quick reaction on the same message is refused without a request.
  perform(101, "👍");
  // The text is that of a server refusal, so only the empty request log below shows that the menu
  // refused by itself.
  EXPECT_EQ(notices, QStringList{u("Zulip отклонил действие. Проверьте права и доступность сообщения.")});
  EXPECT_TRUE(requests("POST", "messages/101/reactions").empty());

  // Another message's change runs beside it.
  answers.insert("POST messages/103/reactions", ok());
  perform(103, "👍");
  EXPECT_EQ(requests("POST", "messages/103/reactions").size(), 1u);
  // Still the one notice from the refused reaction: the change on 103 went through while 101 was
  // busy.
  EXPECT_EQ(notices.size(), 1);

  FakeGate::answer(gate.openFor("POST", "messages/flags"), ok());
  ASSERT_TRUE(lt::spinUntil([&] { return first->done; }));
  // The lock is released by the end of the first action, so 101 can be changed again.
  EXPECT_FALSE(menu->busy(101));
  EXPECT_EQ(notices.size(), 1);
}

TEST_F(MenuTest, ActionsCallTheLiveData) {
  answers.insert("POST messages/flags", ok());
  answers.insert("DELETE messages/102", ok());
  answers.insert("POST reminders", ok());
  answers.insert("POST messages/101/reactions", ok());
  // The readers are 9 and the user's own id 7. The users list names only 9, and the own id appears
  // as "Вы" in the body checked at the end.
  answers.insert("GET messages/101/read_receipts", ok({{"user_ids", {9, kOwnId}}}));
  answers.insert("GET users", ok({{"members", {{{"user_id", 9}, {"full_name", "Борис"}}}}}));
  answers.insert("GET messages/101",
                 ok({{"raw_content", "текст"},
                     {"message", {{"id", 101}, {"content_type", "text/x-markdown"}, {"content", "текст"}}}}));

  perform(101, "copy");
  perform(101, "link");
  EXPECT_EQ(copied, (QStringList{u("текст"), "https://chat.pellix.test/#narrow/near/101"}));
  EXPECT_EQ(notices, (QStringList{u("Текст скопирован"), u("Ссылка скопирована")}));
  notices.clear();

  perform(101, "quote");
  ASSERT_EQ(quotes.size(), 1);
  // The quote names its author by Zulip's silent mention, with name and id, which notifies nobody.
  EXPECT_TRUE(quotes[0].startsWith(u("@_**Борис|9**"))) << quotes[0].toStdString();

  perform(101, "star");
  EXPECT_EQ(requests("POST", "messages/flags").back().form.value("flag"), "starred");

  // Delete asks first; "Отмена" sends nothing.
  confirmAnswer = false;
  perform(102, "delete");
  EXPECT_TRUE(requests("DELETE", "messages/102").empty());
  // The question carries the message's text after the warning and is marked as dangerous.
  // Cancelling it still leaves this one record.
  EXPECT_EQ(confirms, QStringList{u("Удалить сообщение?|Сообщение исчезнет у всех участников.\n\nтекст|danger")});
  confirmAnswer = true;
  perform(102, "delete");
  EXPECT_EQ(requests("DELETE", "messages/102").size(), 1u);

  // The reminder dialog's second option: an hour from when the action started.
  perform(101, "remind");
  // Started at 16:45:30 by the fixed clock, the reminder falls at 17:45:30; the request carries it
  // as seconds since the epoch.
  EXPECT_EQ(requests("POST", "reminders").back().form.value("scheduled_delivery_timestamp"),
            QString::number(QDateTime(QDate(2026, 12, 21), QTime(17, 45, 30)).toSecsSinceEpoch()));
  EXPECT_EQ(notices.last(), u("Напоминание сохранено в Zulip"));

  // The chooser's glyph becomes a reaction; a dismissed chooser sends nothing.
  perform(101, "react");
  // emojiAnswer is still empty here, which stands for a chooser closed without a choice.
  EXPECT_TRUE(requests("POST", "messages/101/reactions").empty());
  emojiAnswer = u("🎉");
  perform(101, "react");
  EXPECT_EQ(requests("POST", "messages/101/reactions").back().form.value("emoji_name"), "tada");

  perform(101, "readers");
  ASSERT_TRUE(readersDialog);
  EXPECT_FALSE(readersDialog->loading());
  EXPECT_EQ(readersDialog->body(), u("Борис\nВы\n\nВидны только доступные подтверждения."));
}

TEST_F(MenuTest, UnreadSetsTheMarkerAndRestoresItOnFailure) {
  auto w = lt::watch(menu->perform(entry(101), "unread"));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags/narrow") != nullptr; }));
  // The marker is already set while the request is held, so the user does not wait for the server
  // to see it.
  EXPECT_EQ(marker, 101);
  FakeGate::fail(gate.openFor("POST", "messages/flags/narrow"), Fault::rejected);
  ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
  // A refusal calls restoreUnreadMarker, which the fixture records as -1.
  EXPECT_EQ(marker, -1);
  EXPECT_EQ(notices, QStringList{u("Zulip отклонил действие. Проверьте права и доступность сообщения.")});
}

TEST_F(MenuTest, DemoQuoteAndStarStayLocal) {
  auto demo = make(nullptr);
  Entry e;
  e.id = 3;
  e.text = u("привет");
  lt::await(demo->perform(e, "quote"));
  lt::await(demo->perform(e, "star"));
  lt::await(demo->perform(e, "link"));  // never offered in the demo: does nothing
  // The demo quote is made from the text alone, each part of it local: "> ", the text and an empty
  // line.
  EXPECT_EQ(quotes, QStringList{u("> привет\n\n")});
  EXPECT_EQ(demoStarred, QList<qint64>{3});
  EXPECT_TRUE(copied.isEmpty());
  EXPECT_TRUE(notices.isEmpty());
}

TEST_F(MenuTest, ForwardAndMoveDestinations) {
  // Move offers channel topics only, forward all others; neither the shown one.
  lt::await(menu->perform(entry(101), "move"));
  // The window has two topics and the shown one is left out, so only "Итоги" remains.
  EXPECT_EQ(offered, QList<ConversationPtr>{chat("итоги")});
  EXPECT_TRUE(confirms.isEmpty());

  // The shown conversation ("other" row) opens the picker; closing it ends quietly.
  destinationAnswer = chat("план");
  lt::await(menu->perform(entry(101), "forward"));
  // The picker is told whether it serves a move; false here is the forward.
  EXPECT_EQ(pickerOpened, QList<bool>{false});
  EXPECT_TRUE(confirms.isEmpty());
  EXPECT_TRUE(notices.isEmpty());

  // Move to a candidate: confirmed with the preview, then the request.
  answers.insert("PATCH messages/101", ok());
  destinationAnswer = chat("итоги");
  lt::await(menu->perform(entry(101), "move"));
  EXPECT_EQ(confirms, QStringList{u("Переместить сообщение?|# общий → Итоги\n\nтекст")});
  // The request carries the topic as it is written, not the lower-case form used in the
  // conversation's key.
  EXPECT_EQ(requests("PATCH", "messages/101").back().form.value("topic"), u("Итоги"));
  EXPECT_EQ(notices, QStringList{u("Сообщение перемещено")});

  // Forward: the quote sent to the target, keeping its draft.
  answers.insert("GET messages/101",
                 ok({{"raw_content", "текст"},
                     {"message", {{"id", 101}, {"content_type", "text/x-markdown"}, {"content", "текст"}}}}));
  answers.insert("POST messages", ok({{"id", 200}}));
  lt::await(menu->perform(entry(101), "forward"));
  ASSERT_EQ(requests("POST", "messages").size(), 1u);
  EXPECT_TRUE(requests("POST", "messages").back().form.value("content").contains(u("пересланное сообщение")));
  EXPECT_EQ(notices.last(), u("Сообщение переслано"));
}

TEST_F(MenuTest, ReactionChipsAndQuickCells) {
  const QList<ReactionChip> chips = menu->chips(entry(101));
  // Three reactions give two chips, since both hearts fall into one group with a count of 2.
  ASSERT_EQ(chips.size(), 2);
  EXPECT_EQ(chips[0].key, "react-101-1f44d");
  EXPECT_EQ(chips[0].text, u("👍  1"));
  EXPECT_FALSE(chips[0].mine);
  EXPECT_EQ(chips[1].key, "react-101-2764");
  EXPECT_TRUE(chips[1].text.endsWith(u("  2")));
  EXPECT_TRUE(chips[1].mine);

  const QList<QuickCell> quick = menu->quick(entry(101));
  ASSERT_EQ(quick.size(), 6);
  EXPECT_FALSE(quick[0].selected);
  EXPECT_TRUE(quick[1].selected);  // the heart the user gave

  // Tapping the own chip removes the user's reaction.
  answers.insert("DELETE messages/101/reactions", ok());
  // The chip's own group goes with the glyph. As the user is already in it, the same tap that
  // would add a reaction sends DELETE.
  perform(101, chips[1].glyph.toUtf8().constData(), chips[1].group);
  ASSERT_EQ(requests("DELETE", "messages/101/reactions").size(), 1u);
  EXPECT_EQ(requests("DELETE", "messages/101/reactions")[0].form.value("emoji_code"), "2764");
}

TEST_F(MenuTest, QmlBridgeAsksAndAnswers) {
  // Declared before the menu, which keeps hooks into it, and so destroyed after it.
  MenuDialogs bridge;
  MessageMenu::Setup s;
  s.conversation = chat("план");
  s.actions = actions.get();
  s.live = hub.get();
  s.ownUserId = kOwnId;
  s.notice = [this](QString t) { notices.append(t); };
  // The QML side passes only message ids, so the menu needs this lookup to get the entry.
  s.entryById = [this](qint64 id) -> std::optional<Entry> { return entry(id); };
  s.dialogs = bridge.hooks(chat("план"), [this](bool move) {
    pickerOpened.append(move);
    return ready(ConversationPtr());
  });
  MessageMenu qml(std::move(s));

  const QVariantList lines = qml.menuFor(102);
  // The same 18 lines as in the table for an own channel message, with dividers counted.
  ASSERT_EQ(lines.size(), 18);
  EXPECT_EQ(lines[0].toMap()["kind"], "quick");
  EXPECT_EQ(lines[0].toMap()["cells"].toList().size(), 6);
  EXPECT_EQ(qml.chipsFor(101)[1].toMap()["key"], "react-101-2764");

  // Delete: the confirmation opens; "Отмена" ends it, the action button deletes.
  answers.insert("DELETE messages/102", ok());
  // choose() returns while the action waits for the dialog, so the open dialog can be checked on
  // the next line.
  qml.choose(102, "delete");
  EXPECT_EQ(bridge.kind(), MenuDialogs::Kind::Confirm);
  EXPECT_TRUE(bridge.danger());
  bridge.dismiss();
  EXPECT_EQ(bridge.kind(), MenuDialogs::Kind::None);
  qml.choose(102, "delete");
  // The answer resumes the waiting action, which then sends its request. The count of 1 below also
  // shows that the dismissed round sent none.
  bridge.answer(true);
  ASSERT_TRUE(lt::spinUntil([&] { return requests("DELETE", "messages/102").size() == 1; }));

  // Move: only the other channel topic; the "other" row opens the picker.
  qml.choose(101, "move");
  ASSERT_EQ(bridge.kind(), MenuDialogs::Kind::Destination);
  EXPECT_EQ(bridge.title(), u("Куда переместить"));
  ASSERT_EQ(bridge.rows().size(), 1);
  EXPECT_EQ(bridge.rows()[0].toMap()["subtitle"], u("общий"));
  // Rows are answered by their index, and -1 stands for the "other" row. The picker then gets
  // true, for a move.
  bridge.answer(-1);
  EXPECT_EQ(pickerOpened, QList<bool>{true});
  EXPECT_EQ(bridge.kind(), MenuDialogs::Kind::None);

  // The emoji chooser's cell becomes a reaction.
  answers.insert("POST messages/103/reactions", ok());
  qml.choose(103, "react");
  ASSERT_EQ(bridge.kind(), MenuDialogs::Kind::Emoji);
  EXPECT_EQ(bridge.rows().size(), 72);
  bridge.answer(4);
  ASSERT_TRUE(lt::spinUntil([&] { return requests("POST", "messages/103/reactions").size() == 1; }));
  EXPECT_EQ(requests("POST", "messages/103/reactions")[0].form.value("emoji_name"), "tada");
  lt::settle(20);
  // The picker gave back nothing, so the move ended without a notice, and neither the deletion nor
  // the reaction raised one.
  EXPECT_TRUE(notices.isEmpty());
}

TEST(MenuDialogs, ReminderOptions) {
  // The last seconds of a month, so the short options cross into February: 20 minutes later is
  // 00:19:42 on the 1st. The relative ones keep the seconds; the week drops them and gives 23:59
  // on the 7th.
  const QDateTime now(QDate(2026, 1, 31), QTime(23, 59, 42));
  const QList<ReminderOption> o = reminderOptions(now);
  ASSERT_EQ(o.size(), 4);
  EXPECT_EQ(o[0].text, u("Через 20 минут"));
  EXPECT_EQ(o[0].time, QDateTime(QDate(2026, 2, 1), QTime(0, 19, 42)));
  EXPECT_EQ(o[1].time, QDateTime(QDate(2026, 2, 1), QTime(0, 59, 42)));
  EXPECT_EQ(o[2].text, u("Завтра в 09:00"));
  EXPECT_EQ(o[2].time, QDateTime(QDate(2026, 2, 1), QTime(9, 0)));
  EXPECT_EQ(o[3].text, u("Через неделю"));
  EXPECT_EQ(o[3].time, QDateTime(QDate(2026, 2, 7), QTime(23, 59)));
}

TEST(MenuDialogs, EditSaveRulesAndErrors) {
  std::optional<Fault> fail;
  QStringList saved;
  EditMessage dialog(u("старый"), [&](QString text) -> QCoro::Task<> {
    saved.append(text);
    // fail is captured by reference, so the test changes the outcome between saves. The text is
    // recorded before the throw, so failed attempts count too.
    if (fail) throw *fail;
    co_return;
  });
  EXPECT_FALSE(dialog.canSave());  // unchanged
  dialog.setText("  \n");
  EXPECT_FALSE(dialog.canSave());  // blank
  dialog.setText(u("новый"));
  EXPECT_TRUE(dialog.canSave());

  int closed = 0;
  QObject::connect(&dialog, &EditMessage::closed, [&] { ++closed; });
  fail = Fault::rejected;
  dialog.save();
  // The callback never suspends, so the save has finished and the error can be read right after
  // the call.
  EXPECT_EQ(dialog.error(),
            u("Zulip отклонил правку. Проверьте, не изменилось ли сообщение и не истёк ли срок правки."));
  EXPECT_FALSE(dialog.saving());
  fail = Fault::unavailable;
  dialog.save();
  EXPECT_EQ(dialog.error(), u("Не удалось подтвердить правку. Проверьте подключение."));
  // Two failed saves leave the dialog open for another try; only the successful one closes it.
  EXPECT_EQ(closed, 0);
  fail.reset();
  dialog.save();
  EXPECT_TRUE(dialog.error().isEmpty());
  EXPECT_EQ(closed, 1);
  // Two failures and one success, each a separate attempt with the text.
  EXPECT_EQ(saved.size(), 3);
}

TEST(MenuDialogs, InsertEmojiAtTheSelectionOrTheEnd) {
  struct Case {
    const char* name;
    int start, end;
    const char* text;
    int caret;
  };
  // Positions count UTF-16 units, and the emoji takes two: replacing 1 to 3 puts the caret at 1 +
  // 2 = 3. An end of 9 lies beyond the four letters, so the selection is ignored and the emoji is
  // appended, with the caret at 4 + 2 = 6.
  const Case cases[] = {
      {"replaces the selection", 1, 3, "a🎉d", 3},
      {"at a collapsed caret", 0, 0, "🎉abcd", 2},
      {"no selection", -1, -1, "abcd🎉", 6},
      {"end beyond the text", 2, 9, "abcd🎉", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InsertedEmoji r = insertEmoji("abcd", c.start, c.end, u("🎉"));
    EXPECT_EQ(r.text, u(c.text));
    EXPECT_EQ(r.caret, c.caret);
  }
}

TEST(MenuDialogs, ReadersBodies) {
  ReadersDialog d;
  EXPECT_TRUE(d.loading());
  // No value means the list could not be loaded, while the empty list below means nobody has
  // confirmed; each has its own text.
  d.finish(std::nullopt);
  EXPECT_EQ(d.body(),
            u("Не удалось получить список. Проверьте подключение и доступность подтверждений в организации."));
  d.finish(QStringList{});
  EXPECT_EQ(d.body(), u("Пока нет подтверждений. Видны только участники, которые разрешили их отправлять."));
}

}  // namespace
