// Message actions and favorites against a route gate answered by hand: one
// changing action per message, the forms each action sends, the paging and
// the generation ticket of the favorites.
#include "core/awg_binding.h"
#include "core/favorites.h"
#include "core/live_chats.h"
#include "core/message_actions.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace pellix;
using lt::FakeGate;
using lt::GateRequest;
using nlohmann::json;

namespace {

// The sender id that makes a message the user's own. 102 carries it in the standard window, 101
// and 103 come from 9, and the edit and delete tests rest on that split.
constexpr qint64 kOwnId = 7;

// The defaults serve several tests at once. The foreign sender's name holds a bar and asterisks
// for the mention in a quote, and the two reactions give one emoji from user 9 and one from the
// user, so reacting must add the first and remove the second. Changing them here changes what
// ReactionForms and MarkdownQuoteAndAddress expect.
json streamMessage(qint64 id, qint64 sender = 9, json flags = json::array(), const char* topic = "План") {
  return {
      {"id", id},
      {"type", "stream"},
      {"sender_id", sender},
      {"sender_full_name", sender == kOwnId ? "Анна Петрова" : "Борис | *Б*"},
      {"stream_id", 1},
      {"display_recipient", "общий"},
      {"subject", topic},
      {"content", "<p>текст</p>"},
      {"content_type", "text/html"},
      {"timestamp", 1766300000},
      {"flags", flags},
      {"reactions",
       {{{"emoji_name", "thumbs_up"}, {"emoji_code", "1f44d"}, {"reaction_type", "unicode_emoji"}, {"user_id", 9}},
        {{"emoji_name", "heart"}, {"emoji_code", "2764"}, {"reaction_type", "unicode_emoji"}, {"user_id", kOwnId}}}}};
}

// Fields in extra are merged over the success envelope, so a key given there replaces the default
// of the same name.
json ok(json extra = json::object()) {
  json a = {{"result", "success"}, {"msg", ""}};
  a.update(extra);
  return a;
}

// With foundOldest true the reply says that nothing older exists; pass false where a test needs
// further paging.
json page(json messages, bool foundOldest = true) {
  return ok({{"messages", messages}, {"found_oldest", foundOldest}});
}

// Each object is built on a reference or pointer to an earlier one: session, hub, favorites,
// actions. The members are declared in that order, so destruction runs from the actions back to
// the gate and no object outlives what it points to.
class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<ZulipSession>(gate.gate());
    lt::signInOverGate(*session);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    favorites = std::make_unique<Favorites>(*hub);
    actions = std::make_unique<MessageActions>(*hub, favorites.get());
    // The main window answers at once unless a test holds it.
    gate.setResponder([this](const GateRequest& r) -> std::optional<json> {
      // Reads of the main window carry no narrow and are served from the window as it stands at
      // that moment, so a test can change the field and refresh. Favorites do send a narrow; with
      // no entry for them in answers they fall through to nullopt and stay open until the test
      // answers by hand.
      if (r.is("GET", "messages") && !r.query.contains("narrow")) return page(window);
      // The key is method, one space, path, for example "DELETE messages/102". An entry is not
      // used up: it answers every matching request until it is replaced or removed.
      if (answers.contains(r.method + u' ' + r.path)) return answers.value(r.method + u' ' + r.path);
      return std::nullopt;
    });
    hub->refresh();
    // The refresh runs asynchronously, and entry() dereferences chat() without a check, so no test
    // may start before the conversation exists.
    ASSERT_TRUE(lt::spinUntil([&] { return chat() != nullptr; }));
  }

  void TearDown() override {
    // Failing a request resumes the coroutine behind it, which may send another one, so a single
    // pass may not be enough. The loop ends when nothing is open, and the limit of 20 keeps a
    // coroutine that retries without end from hanging the run.
    for (int round = 0; round < 20; ++round) {
      auto open = gate.open();
      if (open.empty()) break;
      for (auto& h : open) FakeGate::fail(h, Fault::unavailable);
    }
    lt::await(hub->stop());
    lt::settle(20);
  }

  // The key holds the topic in lower case: the messages say "План" and the conversation is found
  // under "план". The pointer is null while no such conversation is loaded.
  ConversationPtr chat() const { return hub->history().conversations().value("stream:1:план"); }
  Entry entry(qint64 id) const {
    for (const Entry& e : chat()->entries)
      if (e.id == id) return e;
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on with an
    // empty Entry, whose id is 0.
    ADD_FAILURE() << "no entry " << id;
    return {};
  }
  // Copies in log order, so back() is the latest match and stays valid while the log grows.
  // Calling back() needs at least one match.
  std::vector<GateRequest> requests(const char* method, const char* path) const {
    std::vector<GateRequest> out;
    for (const GateRequest& r : gate.log())
      if (r.is(method, path)) out.push_back(r);
    return out;
  }

  FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<Favorites> favorites;
  std::unique_ptr<MessageActions> actions;
  // The standard window: 101 and 103 from user 9, 102 from the user.
  json window = json::array({streamMessage(101), streamMessage(102, kOwnId), streamMessage(103)});
  QMap<QString, json> answers;
};

TEST_F(ActionsTest, OneChangingActionPerMessage) {
  // Nothing in answers matches this POST, so the star stays in flight and 101 stays in changing()
  // for the checks below.
  auto first = lt::watch(actions->star(entry(101)));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags") != nullptr; }));
  EXPECT_TRUE(actions->changing().contains(101));

  // A second action on the same message is refused before anything is sent.
  auto second = lt::watch(actions->react(entry(101), "👍"));
  // No spinning here: the refusal must be there as soon as the call returns, without a turn of the
  // event loop.
  ASSERT_TRUE(second->done);
  try {
    std::rethrow_exception(second->error);
  } catch (Fault f) {
    EXPECT_EQ(f, Fault::rejected);
  }
  EXPECT_EQ(requests("POST", "messages/101/reactions").size(), 0u);

  // Another message's action runs beside it.
  answers.insert("DELETE messages/102", ok());
  // This delete runs to its end while the star on 101 is still held, which shows that the guard is
  // kept per message id and not for the whole object.
  lt::await(actions->deleteMessage(entry(102)));
  EXPECT_EQ(requests("DELETE", "messages/102").size(), 1u);
  EXPECT_TRUE(actions->changing().contains(101));

  FakeGate::answer(gate.openFor("POST", "messages/flags"), ok());
  ASSERT_TRUE(lt::spinUntil([&] { return first->done; }));
  EXPECT_FALSE(first->error);
  EXPECT_TRUE(actions->changing().isEmpty());

  // A failed action frees the id as well.
  auto failing = lt::watch(actions->star(entry(101)));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags") != nullptr; }));
  // A rate fault ends this one action and leaves the hub in use, unlike the login fault in the
  // next test.
  FakeGate::fail(gate.openFor("POST", "messages/flags"), Fault::rate);
  ASSERT_TRUE(lt::spinUntil([&] { return failing->done; }));
  EXPECT_TRUE(failing->error);
  EXPECT_TRUE(actions->changing().isEmpty());
  EXPECT_FALSE(hub->expired());
}

TEST_F(ActionsTest, StaleSessionExpiresTheHub) {
  auto held = lt::watch(actions->star(entry(103)));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags") != nullptr; }));
  // The login fault is about the session and not about one message, so beyond failing the star it
  // must expire the whole hub. The id is freed all the same.
  FakeGate::fail(gate.openFor("POST", "messages/flags"), Fault::login);
  ASSERT_TRUE(lt::spinUntil([&] { return held->done; }));
  EXPECT_TRUE(hub->expired());
  EXPECT_TRUE(actions->changing().isEmpty());
  // 102 is the user's own message and could otherwise be deleted, so the expired hub is what
  // refuses it, at once and without a request.
  auto after = lt::watch(actions->deleteMessage(entry(102)));
  ASSERT_TRUE(after->done);
  EXPECT_TRUE(after->error);
  EXPECT_EQ(requests("DELETE", "messages/102").size(), 0u);
}

TEST_F(ActionsTest, ReactionForms) {
  // Both methods get an answer, so a wrong choice between adding and removing ends in a failed
  // comparison and not in a wait for a reply.
  answers.insert("POST messages/101/reactions", ok());
  answers.insert("DELETE messages/101/reactions", ok());
  struct Case {
    const char* name;
    QString glyph;
    const char* method;
    const char* emoji;
    const char* code;
  };
  // The fixture's 101 has a thumbs up from 9 and a heart from 7. The first glyph is therefore
  // added and the second removed. The heart is given as U+2764 U+FE0F while the message stores
  // code "2764", so matching has to disregard the variation selector. The third emoji is not on
  // the message, so its name and code cannot come from there.
  const Case cases[] = {
      {"given only by others: adds the user's", "👍", "POST", "thumbs_up", "1f44d"},
      {"given by the user: removes it", QString::fromUtf8("\u2764\ufe0f"), "DELETE", "heart", "2764"},
      {"from the table", "🎉", "POST", "tada", "1f389"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One action may log more than its own request, so the reaction is looked up among the entries
    // added since this point. Earlier cases use the same path and would match otherwise.
    const size_t before = gate.log().size();
    lt::await(actions->react(entry(101), c.glyph));
    // Points into the gate's log, so it is read before the next action can add to that log.
    const GateRequest* sent = nullptr;
    for (size_t i = before; i < gate.log().size(); ++i)
      if (gate.log()[i].path == u"messages/101/reactions") sent = &gate.log()[i];
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->method, QLatin1String(c.method));
    EXPECT_EQ(sent->form.value("emoji_name"), QLatin1String(c.emoji));
    EXPECT_EQ(sent->form.value("emoji_code"), QLatin1String(c.code));
    EXPECT_EQ(sent->form.value("reaction_type"), "unicode_emoji");
  }
  // Adding a red heart from the table (with its variation selector) when nobody gave it.
  window = json::array({streamMessage(101), streamMessage(102, kOwnId), streamMessage(103)});
  // With the reactions emptied, the heart's name and code can no longer be copied from the
  // message. The awaited refresh is needed because entry() reads the hub's conversation and not
  // the window field.
  window[0]["reactions"] = json::array();
  lt::await(hub->refresh().task());
  lt::await(actions->react(entry(101), QString::fromUtf8("\u2764\ufe0f")));
  const GateRequest last = requests("POST", "messages/101/reactions").back();
  EXPECT_EQ(last.form.value("emoji_name"), "heart");
  EXPECT_EQ(last.form.value("emoji_code"), "2764");
}

TEST_F(ActionsTest, RefusedWithoutSending) {
  // The whole log is compared at the end, so a reload or any other side request would fail the
  // test too, not just the refused action.
  const size_t before = gate.log().size();
  struct Case {
    const char* name;
    // The action is kept as a function so that it starts inside its own SCOPED_TRACE; a task made
    // in the table would already be called while the table is built.
    std::function<QCoro::Task<>()> action;
  };
  // Each case breaks one rule. 101 belongs to user 9, so it can be neither deleted nor edited. The
  // blank edit uses the user's own 102, which leaves the text as the reason: it is nothing but
  // whitespace. 999 is not in the window, and a default Entry has id 0.
  const Case cases[] = {
      {"delete another's message", [&] { return actions->deleteMessage(entry(101)); }},
      {"edit another's message", [&] { return actions->edit(entry(101), "a", "b"); }},
      {"blank edit", [&] { return actions->edit(entry(102), "a", "  \n "); }},
      {"move to a direct conversation",
       [&] {
         // 102 may be moved as the user's own message, so the refusal has to come from the direct
         // destination.
         return actions->move(entry(102), Destination::direct({3, 7}));
       }},
      {"unread from a message not shown", [&] { return actions->unreadFrom(chat(), 999); }},
      {"message id 0", [&] { return actions->star(Entry{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = lt::watch(c.action());
    ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
    ASSERT_TRUE(w->error);
    try {
      std::rethrow_exception(w->error);
    } catch (Fault f) {
      EXPECT_EQ(f, Fault::rejected);
    }
  }
  EXPECT_EQ(gate.log().size(), before);
}

TEST_F(ActionsTest, EditMoveRemindForms) {
  answers.insert("PATCH messages/102", ok());
  answers.insert("POST reminders", ok());
  // The new text is trimmed before sending: "  новый текст \n" goes out as "новый текст". The old
  // text goes out as a hash, in hex, of its UTF-8 bytes.
  lt::await(actions->edit(entry(102), "старый `текст`", "  новый текст \n"));
  const GateRequest edit = requests("PATCH", "messages/102").back();
  // formOrder pins the order of the fields, which lookups by name in form would not notice.
  EXPECT_EQ(edit.formOrder, (std::vector<QString>{"content", "prev_content_sha256"}));
  EXPECT_EQ(edit.form.value("content"), "новый текст");
  EXPECT_EQ(edit.form.value("prev_content_sha256"),
            QCryptographicHash::hash(QString("старый `текст`").toUtf8(), QCryptographicHash::Sha256).toHex());

  // Edit and move patch the same path and differ in their fields alone, so each request is taken
  // from the log right after its own action.
  lt::await(actions->move(entry(102), Destination(QString("Итоги"), 3)));
  const GateRequest move = requests("PATCH", "messages/102").back();
  EXPECT_EQ(move.formOrder, (std::vector<QString>{"stream_id", "topic", "propagate_mode"}));
  EXPECT_EQ(move.form.value("stream_id"), "3");
  EXPECT_EQ(move.form.value("topic"), "Итоги");
  EXPECT_EQ(move.form.value("propagate_mode"), "change_one");

  // Counted after the edit and the move, so window reads caused by them do not blur the check on
  // the reminder.
  const size_t windows = requests("GET", "messages").size();
  // The delivery time travels as whole seconds since the epoch, written as decimal text.
  lt::await(actions->remind(101, QDateTime::fromSecsSinceEpoch(1766400000)));
  const GateRequest remind = requests("POST", "reminders").back();
  EXPECT_EQ(remind.form.value("message_id"), "101");
  EXPECT_EQ(remind.form.value("scheduled_delivery_timestamp"), "1766400000");
  EXPECT_EQ(requests("GET", "messages").size(), windows);  // no reload after a reminder
}

TEST_F(ActionsTest, UnreadFromFollowsTheServerUntilNewest) {
  // The first answer is the newest: exactly one request.
  answers.insert("POST messages/flags/narrow", ok({{"processed_count", 2},
                                                   {"updated_count", 2},
                                                   {"first_processed_id", 102},
                                                   {"last_processed_id", 103},
                                                   {"found_oldest", false},
                                                   {"found_newest", true},
                                                   {"ignored_because_not_subscribed_channels", json::array()}}));
  lt::await(actions->unreadFrom(chat(), 102));
  auto sent = requests("POST", "messages/flags/narrow");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].formOrder,
            (std::vector<QString>{"flag", "op", "anchor", "include_anchor", "num_before", "num_after", "narrow"}));
  // The chosen message is the anchor and is itself included, so it becomes unread together with
  // what follows it, up to 1000 messages in one round.
  EXPECT_EQ(sent[0].form.value("anchor"), "102");
  EXPECT_EQ(sent[0].form.value("include_anchor"), "true");
  EXPECT_EQ(sent[0].form.value("num_after"), "1000");
  // Compared as parsed JSON, so spacing in the text sent does not matter.
  EXPECT_EQ(json::parse(sent[0].form.value("narrow").toStdString()), chat()->destination->narrow());

  // Several rounds: each next anchor is the last processed id.
  answers.remove("POST messages/flags/narrow");
  // Without a prepared answer each round waits for the test. The log already holds one request
  // from the part above, so this call's first round is the second entry and its next round the
  // third.
  auto w = lt::watch(actions->unreadFrom(chat(), 101));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "messages/flags/narrow") != nullptr; }));
  FakeGate::answer(gate.openFor("POST", "messages/flags/narrow"),
                   ok({{"last_processed_id", 1101},
                       {"found_newest", false},
                       {"ignored_because_not_subscribed_channels", json::array()}}));
  ASSERT_TRUE(lt::spinUntil([&] { return requests("POST", "messages/flags/narrow").size() == 3; }));
  // The first round stopped at 1101 and said the newest was not reached, so the second starts
  // there. 1101 was processed already, hence include_anchor is now false.
  EXPECT_EQ(requests("POST", "messages/flags/narrow").back().form.value("anchor"), "1101");
  EXPECT_EQ(requests("POST", "messages/flags/narrow").back().form.value("include_anchor"), "false");
  // A last processed id that does not move on is malformed.
  FakeGate::answer(gate.openFor("POST", "messages/flags/narrow"),
                   ok({{"last_processed_id", 1101}, {"found_newest", false}}));
  ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
  try {
    std::rethrow_exception(w->error);
  } catch (Fault f) {
    EXPECT_EQ(f, Fault::malformed);
  }

  // A null list names no channel: done, not refused.
  answers.insert("POST messages/flags/narrow",
                 ok({{"found_newest", true}, {"ignored_because_not_subscribed_channels", nullptr}}));
  // This reply has no last_processed_id either: once found_newest is true there is no next anchor
  // to work out.
  EXPECT_NO_THROW(lt::await(actions->unreadFrom(chat(), 101)));

  // Channels the user is not subscribed to: rejected.
  answers.insert("POST messages/flags/narrow",
                 ok({{"found_newest", true}, {"ignored_because_not_subscribed_channels", json::array({4})}}));
  auto refused = lt::watch(actions->unreadFrom(chat(), 101));
  ASSERT_TRUE(lt::spinUntil([&] { return refused->done; }));
  try {
    std::rethrow_exception(refused->error);
  } catch (Fault f) {
    EXPECT_EQ(f, Fault::rejected);
  }
}

TEST_F(ActionsTest, MarkdownQuoteAndAddress) {
  // The text is given both as raw_content and as the content of a message marked as Markdown,
  // under the id the caller passes.
  auto raw = [](qint64 id, const char* text) {
    return ok(
        {{"raw_content", text}, {"message", {{"id", id}, {"content_type", "text/x-markdown"}, {"content", text}}}});
  };
  EXPECT_EQ(actions->messageUrl(101), "https://chat.pellix.test/#narrow/near/101");

  answers.insert("GET messages/101", raw(101, "код:\n`````\nx\n`````"));
  // In the mention each bar and asterisk of the name becomes a space: "Борис | *Б*" turns into
  // "Борис    Б ", so the name cannot break the mention syntax. The text holds a run of five
  // backticks, so the fence around it has six.
  EXPECT_EQ(lt::await(actions->quote(entry(101))),
            "@_**Борис    Б |9** [написал(а)](https://chat.pellix.test/#narrow/near/101):\n"
            "``````quote\nкод:\n`````\nx\n`````\n``````\n\n");
  answers.insert("GET messages/102", raw(102, "просто ``два``"));
  // The second argument changes the wording from a quote to a forwarded message. Two backticks in
  // a row still fit inside the minimum fence of three.
  EXPECT_EQ(lt::await(actions->quote(entry(102), true)),
            "@_**Анна Петрова|7** [пересланное сообщение](https://chat.pellix.test/#narrow/near/102):\n"
            "```quote\nпросто ``два``\n```\n\n");
  const GateRequest asked = requests("GET", "messages/102").back();
  // The quote is built from the Markdown source, so the server must be asked not to render it.
  EXPECT_EQ(asked.query.value("apply_markdown"), "false");
  EXPECT_EQ(asked.query.value("allow_empty_topic_name"), "true");

  // The reply describes 104 though 103 was asked for. Its text must not be taken for that of 103.
  answers.insert("GET messages/103",
                 ok({{"message", {{"id", 104}, {"content_type", "text/x-markdown"}, {"content", "x"}}}}));
  // EXPECT_THROW checks the type alone. The inner handler looks at the value and throws again so
  // that the outer check still sees a Fault.
  EXPECT_THROW(
      try { lt::await(actions->markdown(103)); } catch (Fault f) {
        EXPECT_EQ(f, Fault::malformed);
        throw;
      },
      Fault);

  struct Fence {
    const char* raw;
    int length;
  };
  // The length is the longest run of backticks plus one, but at least three. In the last text the
  // runs are five and three, so the fence is six; with no run or a run of two it stays at three.
  for (const Fence& f : {Fence{"", 3}, Fence{"``", 3}, Fence{"```", 4}, Fence{"a ````` b ``` c", 6}})
    EXPECT_EQ(quoteFence(f.raw).size(), f.length) << f.raw;
}

TEST_F(ActionsTest, ReadersInBatchesOfEighty) {
  // 200 ids from 1001 to 1200, the user's 7 and a second 1001 make 202 entries but 201 different
  // people. Batches of 80 then give 80, 80 and 41; without removing the duplicate the last would
  // hold 42.
  json ids = json::array();
  for (int i = 1; i <= 200; ++i) ids.push_back(1000 + i);
  ids.push_back(kOwnId);
  ids.push_back(1001);  // a duplicate
  answers.insert("GET messages/101/read_receipts", ok({{"user_ids", ids}}));
  // This replaces the fixture's responder, so reads of the main window are no longer served in
  // this test. The lookup in answers is repeated because the read receipts depend on it.
  gate.setResponder([this](const GateRequest& r) -> std::optional<json> {
    if (r.is("GET", "users")) {
      json members = json::array();
      // 1150 is left out of the reply, so its name has to fall back to the numbered form. 7 is
      // answered like the others, yet the list must say "Вы" for the user.
      for (const json& id : json::parse(r.query.value("user_ids").toStdString()))
        if (id != 1150)
          members.push_back({{"user_id", id}, {"full_name", "Читатель " + std::to_string(id.get<int>())}});
      return ok({{"members", members}});
    }
    if (answers.contains(r.method + u' ' + r.path)) return answers.value(r.method + u' ' + r.path);
    return std::nullopt;
  });
  const QStringList names = lt::await(actions->readers(101));
  const auto batches = requests("GET", "users");
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(json::parse(batches[0].query.value("user_ids").toStdString()).size(), 80u);
  EXPECT_EQ(json::parse(batches[1].query.value("user_ids").toStdString()).size(), 80u);
  EXPECT_EQ(json::parse(batches[2].query.value("user_ids").toStdString()).size(), 41u);
  EXPECT_EQ(names.size(), 201);
  EXPECT_TRUE(names.contains("Вы"));
  EXPECT_TRUE(names.contains("Пользователь №1150"));
  // std::is_sorted uses QString's own comparison, so the expected order is by character code and
  // not by locale.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// --- favorites ------------------------------------------------------------

json starredPage(qint64 from, qint64 to, bool foundOldest) {
  // Both ends are included: 151 to 200 is 50 messages, the size of one favorites page. They run
  // from old to new as in a server reply, while the shown list is newest first.
  json list = json::array();
  for (qint64 id = from; id <= to; ++id) list.push_back(streamMessage(id, 9, {"starred"}, "Избранное"));
  return page(list, foundOldest);
}

TEST_F(ActionsTest, FavoritesPagesAndTicket) {
  // The responder serves main window reads at once, so an open GET of messages belongs to the
  // favorites. It is looked up anew at each use because an answered request is no longer open.
  auto starred = [&] { return gate.openFor("GET", "messages"); };
  // Showing the list starts the first load by itself; no load() call is needed.
  favorites->show(true);
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  const GateRequest first = starred()->request;
  EXPECT_EQ(first.query.value("anchor"), "newest");
  EXPECT_EQ(first.query.value("num_before"), "50");
  EXPECT_EQ(json::parse(first.query.value("narrow").toStdString()),
            json::parse(R"([{"operator":"is","operand":"starred"}])"));
  EXPECT_TRUE(favorites->loading());
  FakeGate::answer(starred(), starredPage(151, 200, false));
  ASSERT_TRUE(lt::spinUntil([&] { return !favorites->loading(); }));
  ASSERT_EQ(favorites->items().size(), 50);
  EXPECT_EQ(favorites->items().front().entry.id, 200);
  EXPECT_EQ(favorites->items().front().chat->title, "Избранное");
  EXPECT_TRUE(favorites->more());

  // Paging older asks below the oldest shown id.
  auto older = lt::watch(favorites->load(true));
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  EXPECT_EQ(starred()->request.query.value("anchor"), "151");
  FakeGate::answer(starred(), starredPage(101, 150, false));
  ASSERT_TRUE(lt::spinUntil([&] { return older->done; }));
  EXPECT_EQ(favorites->items().size(), 100);

  // A reload collects at least as many as shown, page by page.
  auto reload = lt::watch(favorites->load());
  // 100 items are shown and a page brings 50, so one page would shrink the list. The reload goes
  // on from 151 and stops at 100, although the second reply still says that there is more.
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  FakeGate::answer(starred(), starredPage(151, 200, false));
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  EXPECT_EQ(starred()->request.query.value("anchor"), "151");
  FakeGate::answer(starred(), starredPage(101, 150, false));
  ASSERT_TRUE(lt::spinUntil([&] { return reload->done; }));
  EXPECT_EQ(favorites->items().size(), 100);

  // A newer load voids the running one; hiding voids it too.
  auto superseded = lt::watch(favorites->load());
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  // Kept by handle because two requests with the same method and path are about to be open, and a
  // lookup by path could not tell them apart.
  auto stale = starred();
  auto newer = lt::watch(favorites->load());
  ASSERT_TRUE(lt::spinUntil([&] { return gate.open().size() == 2; }));
  // Three messages marked as the oldest would visibly shrink the list if this late reply were
  // applied. The voided load still finishes, but loading() stays true because it now speaks for
  // the newer one.
  FakeGate::answer(stale, starredPage(1, 3, true));
  ASSERT_TRUE(lt::spinUntil([&] { return superseded->done; }));
  EXPECT_TRUE(favorites->loading());
  EXPECT_EQ(favorites->items().size(), 100);
  favorites->show(false);
  // The stale request is answered, so the one left open is the newer load's. Its reply comes after
  // hiding and must not fill the list again.
  FakeGate::answer(starred(), starredPage(1, 3, true));
  ASSERT_TRUE(lt::spinUntil([&] { return newer->done; }));
  EXPECT_TRUE(favorites->items().isEmpty());
  EXPECT_FALSE(favorites->loading());
  EXPECT_FALSE(favorites->more());

  // Hidden: loads do nothing.
  const size_t sent = gate.log().size();
  lt::await(favorites->load());
  EXPECT_EQ(gate.log().size(), sent);
}

TEST_F(ActionsTest, FavoritesFailures) {
  auto starred = [&] { return gate.openFor("GET", "messages"); };
  favorites->show(true);
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  // An empty page is a valid result: the list is empty and failed() stays false.
  FakeGate::answer(starred(), page(json::array()));
  ASSERT_TRUE(lt::spinUntil([&] { return !favorites->loading(); }));
  EXPECT_TRUE(favorites->items().isEmpty());
  EXPECT_FALSE(favorites->more());
  EXPECT_FALSE(favorites->failed());

  // A message that is no longer starred fails the reload and empties the list.
  auto w = lt::watch(favorites->load());
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  json bad = starredPage(10, 12, true);
  // Index 1 is id 11, which lacks the starred flag. One such message rejects the whole page, so 10
  // and 12 do not appear either.
  bad["messages"][1]["flags"] = json::array({"read"});
  FakeGate::answer(starred(), bad);
  ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
  EXPECT_TRUE(favorites->failed());
  EXPECT_TRUE(favorites->items().isEmpty());
  EXPECT_FALSE(hub->expired());

  // Starring reloads the favorites while they are shown, and the main window.
  answers.insert("POST messages/flags", ok());
  auto star = lt::watch(actions->star(entry(103)));
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  EXPECT_EQ(requests("POST", "messages/flags").back().form.value("op"), "add");
  // The ids are sent as a JSON array in text form, even for a single message.
  EXPECT_EQ(requests("POST", "messages/flags").back().form.value("messages"), "[103]");
  FakeGate::answer(starred(), starredPage(103, 103, true));
  ASSERT_TRUE(lt::spinUntil([&] { return star->done; }));
  EXPECT_FALSE(star->error);
  EXPECT_EQ(favorites->items().size(), 1);

  // A route's own error ends the load like any failure: paging and reloads
  // are not refused afterwards.
  auto broken = lt::watch(favorites->load());
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  // AwgBindingError is thrown here instead of a Fault, so a handler for Fault alone would miss it
  // and leave loading() true.
  FakeGate::breakDown(starred(), std::make_exception_ptr(AwgBindingError("not a JSON object")));
  ASSERT_TRUE(lt::spinUntil([&] { return broken->done; }));
  EXPECT_FALSE(favorites->loading());
  EXPECT_TRUE(favorites->failed());
  EXPECT_TRUE(favorites->items().isEmpty());
  EXPECT_FALSE(hub->expired());
  auto after = lt::watch(favorites->load());
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; })) << "the next load goes out";
  FakeGate::answer(starred(), starredPage(103, 103, true));
  ASSERT_TRUE(lt::spinUntil([&] { return after->done; }));
  EXPECT_EQ(favorites->items().size(), 1);

  // login expires the hub; the hub's stop hides the list.
  auto expiring = lt::watch(favorites->load());
  ASSERT_TRUE(lt::spinUntil([&] { return starred() != nullptr; }));
  // The malformed page and the route error above left the hub running; a login fault is the one
  // that ends it, and the load itself still counts as failed.
  FakeGate::fail(starred(), Fault::login);
  ASSERT_TRUE(lt::spinUntil([&] { return expiring->done; }));
  EXPECT_TRUE(hub->expired());
  EXPECT_TRUE(favorites->failed());
}

}  // namespace

PELLIX_QT_TEST_MAIN
