// The live data hub against a route gate answered by hand: the event loop's
// passes and failures, and the races of the message windows (read changes
// during a fetch, superseded thread loads, one send per destination).
#include "core/awg_binding.h"
#include "core/desktop_alerts.h"
#include "core/favorites.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace pellix;
using lt::FakeGate;
using nlohmann::json;

namespace {

// Steps the live hub through its event loop and window loads by answering one held request at a
// time. An answer resumes the coroutine waiting for it within the same call, so the next request
// is open, or the new state visible, on the following line. The loop registers a queue, loads the
// newest window, polls for events, and polls again from the last event id; requests must be
// answered in that order to move it on. Its pauses are held like requests, so no test waits for
// real time. Sends, read writes and thread loads run beside the loop and are checked for how they
// overlap with it.
constexpr qint64 kOwnId = 7;

// The flags sit inside the message here, and a message without "read" among them counts as unread.
// The topic keeps its spelling in the message, while the conversation key lowers it: "План" in
// channel 1 becomes "stream:1:план".
json streamMessage(qint64 id, qint64 stream, const char* topic, json flags = json::array()) {
  return {{"id", id},
          {"type", "stream"},
          {"sender_id", 9},
          {"sender_full_name", "Борис"},
          {"stream_id", stream},
          {"display_recipient", "общий"},
          {"subject", topic},
          {"content", "<p>текст</p>"},
          {"content_type", "text/html"},
          {"timestamp", 1766300000},
          {"flags", flags},
          {"reactions", json::array()}};
}

// Both participants are listed as recipients, the own user included; the conversation key names
// only the other one, as in "dm:11" for sender 11.
json privateMessage(qint64 id, qint64 sender, json flags = json::array()) {
  return {
      {"id", id},
      {"type", "private"},
      {"sender_id", sender},
      {"sender_full_name", "Вера"},
      {"display_recipient", {{{"id", kOwnId}, {"full_name", "Анна Петрова"}}, {{"id", sender}, {"full_name", "Вера"}}}},
      {"subject", ""},
      {"content", "<p>лично</p>"},
      {"content_type", "text/html"},
      {"timestamp", 1766300000},
      {"flags", flags},
      {"reactions", json::array()}};
}

// With foundOldest false the window has older messages left to ask for; with true an older page is
// never requested.
json page(json messages, bool foundOldest = true) {
  return {{"result", "success"}, {"msg", ""}, {"messages", messages}, {"found_oldest", foundOldest}};
}

// Fields in extra are merged last and would replace a default of the same name.
json registered(qint64 lastEventId = -1, json extra = json::object()) {
  json a = {{"result", "success"}, {"msg", ""}, {"queue_id", "q1"}, {"last_event_id", lastEventId}};
  a.update(extra);
  return a;
}

json events(json list) { return {{"result", "success"}, {"msg", ""}, {"events", list}}; }

class LiveChatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lt::signInOverGate(session);
    // Built without desktop alerts; the one test that needs them puts its own hub in this place.
    hub = std::make_unique<LiveChats>(session, nullptr);
    // Must be set before the loop starts, so that its pauses are held for the test instead of
    // being timed.
    hub->setWaiter([this](std::chrono::milliseconds time) { return wait(time); });
  }

  void TearDown() override {
    // Let every held request end so no coroutine is left suspended.
    for (int round = 0; round < 20; ++round) {
      // Stopping comes first, so that requests and pauses ended below do not set off fresh work in
      // a running loop. Ending one request can still open another, which is why this is repeated
      // for several rounds.
      if (hub && !hub->stopped()) lt::watch(hub->stop());
      for (auto& w : waits)
        if (!w->done) FakeGate::answer(w, json());
      // Taken as a copy, because failing a request may change what the gate has open.
      auto open = gate.open();
      if (open.empty()) break;
      for (auto& h : open) FakeGate::fail(h, Fault::unavailable);
    }
  }

  // A pause of the loop: held until the test releases it.
  QCoro::Task<> wait(std::chrono::milliseconds time) {
    // A pause borrows the shape of a held request, with its length in milliseconds as the path.
    // FakeGate::answer() can then release it like any other, and waitTimes() can read the length
    // back.
    auto held = std::make_shared<FakeGate::Held>();
    held->request.method = QStringLiteral("WAIT");
    held->request.path = QString::number(time.count());
    waits.push_back(held);
    co_await Pause(held);
  }
  // Awaiter that parks the coroutine's handle in the held record for answer() to resume. Its
  // shared pointer keeps that record alive while the coroutine is suspended, and a record already
  // done does not suspend at all.
  struct Pause {
    explicit Pause(FakeGate::HeldPtr h) : held(std::move(h)) {}
    FakeGate::HeldPtr held;
    bool await_ready() const noexcept { return held->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiter = h; }
    void await_resume() const noexcept {}
  };
  // Lengths of the pauses asked for so far, released ones included, so the expected list grows
  // over a test.
  std::vector<QString> waitTimes() const {
    std::vector<QString> out;
    for (auto& w : waits) out.push_back(w->request.path);
    return out;
  }
  // The earliest pause not yet released, or null when the loop is not pausing.
  FakeGate::HeldPtr openWait() const {
    for (auto& w : waits)
      if (!w->done) return w;
    return nullptr;
  }

  // Loads the main window with these messages (no loop running).
  void loadWindow(json messages) {
    // Refreshes once and answers that request, so the window is filled on return. The assertion
    // below leaves only this helper when it fails, not the calling test.
    hub->refresh();
    auto held = gate.openFor("GET", "messages");
    ASSERT_TRUE(held);
    FakeGate::answer(held, page(std::move(messages)));
  }

  // The key must be spelled with the topic in lower case. An unknown key gives a null pointer, so
  // tests assert the result before using it.
  ConversationPtr chatOf(const QString& key) const { return hub->history().conversations().value(key); }

  FakeGate gate;
  ZulipSession session{gate.gate()};
  std::unique_ptr<LiveChats> hub;
  std::vector<FakeGate::HeldPtr> waits;
};

TEST_F(LiveChatsTest, AReadChangeDuringANewestFetchVoidsIt) {
  hub->refresh();
  auto first = gate.openFor("GET", "messages");
  ASSERT_TRUE(first);
  // The answer to the open fetch still carries message 5 without the read flag; applying it would
  // turn the message unread again.
  hub->applyRead({5}, true);  // the user read message 5 meanwhile
  FakeGate::answer(first, page({streamMessage(5, 1, "План")}));
  EXPECT_TRUE(hub->history().book().chats.isEmpty()) << "the stale answer must not be applied";

  // The hub repeats the fetch by itself, with no second refresh() from the caller.
  auto second = gate.openFor("GET", "messages");
  ASSERT_TRUE(second) << "the voided fetch is made again";
  FakeGate::answer(second, page({streamMessage(5, 1, "План", {"read"})}));
  const auto chat = chatOf("stream:1:план");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->unread, 0);
  EXPECT_EQ(gate.count("GET", "messages"), 2u);
  EXPECT_FALSE(hub->connecting());
}

TEST_F(LiveChatsTest, RefreshesDuringAReloadMakeExactlyOneMoreFetch) {
  // This call starts a fetch. The two after it come while that fetch is open and share a single
  // follow-up, so three calls cost two requests.
  const Flight<> a = hub->refresh();
  hub->refresh();
  const Flight<> c = hub->refresh();
  ASSERT_EQ(gate.count("GET", "messages"), 1u);
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));
  ASSERT_EQ(gate.count("GET", "messages"), 2u);
  // Its own fetch has been answered, but the flight also covers the follow-up and ends only with
  // that.
  EXPECT_FALSE(a.done());
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));
  EXPECT_EQ(gate.count("GET", "messages"), 2u);
  EXPECT_TRUE(a.done());
  EXPECT_TRUE(c.done());

  // Without older messages, or offline, an older page is not even asked for.
  hub->refresh(true);
  EXPECT_EQ(gate.count("GET", "messages"), 2u);
  EXPECT_FALSE(hub->loadingOlder());
}

TEST_F(LiveChatsTest, ASupersededThreadLoadChangesNothing) {
  loadWindow({streamMessage(1, 1, "А"), streamMessage(2, 1, "Б")});
  const auto a = chatOf("stream:1:а");
  const auto b = chatOf("stream:1:б");
  ASSERT_TRUE(a && b);

  hub->focus(a);
  auto loadA = gate.openFor("GET", "messages");
  ASSERT_TRUE(loadA);
  EXPECT_TRUE(loadA->request.query.value("narrow").contains("\"А\""));
  hub->focus(b);
  // The load for А is still open as well, so the newest open request is picked instead of
  // searching by path.
  auto loadB = gate.open().back();
  EXPECT_TRUE(loadB->request.query.value("narrow").contains("\"Б\""));

  FakeGate::answer(loadA, page({streamMessage(1, 1, "А"), streamMessage(3, 1, "А")}));
  EXPECT_FALSE(hub->threadHistory()) << "the late answer for А built nothing";
  // Still true, because the load for Б is pending; the void load for А must not clear the mark.
  EXPECT_TRUE(hub->threadLoading());
  // The three are the main window, the thread of А and the thread of Б.
  EXPECT_EQ(gate.count("GET", "messages"), 3u) << "no further page for the void load";

  FakeGate::answer(loadB, page({streamMessage(2, 1, "Б"), streamMessage(4, 1, "Б")}));
  EXPECT_FALSE(hub->threadLoading());
  const QList<Entry> shown = hub->entriesFor(b);
  // Message 4 came only with the thread load, so these two entries are from the thread and not
  // from the main window.
  ASSERT_EQ(shown.size(), 2);
  EXPECT_EQ(shown.back().id, 4);
  // Message 3 arrived in the void answer and must not turn up here either.
  EXPECT_EQ(hub->entriesFor(a).size(), 1) << "other conversations show the main window";
}

TEST_F(LiveChatsTest, OpeningAtAMessageTheServerNoLongerHasLeavesAnEmptyThread) {
  loadWindow({streamMessage(1, 1, "А")});
  const auto a = chatOf("stream:1:а");
  // The second argument is the message to open at; it becomes the anchor of the request and must
  // itself be in the answer.
  hub->focus(a, 50);
  auto load = gate.openFor("GET", "messages");
  ASSERT_TRUE(load);
  EXPECT_EQ(load->request.query.value("anchor"), "50");
  EXPECT_EQ(load->request.query.value("include_anchor"), "true");
  // The answer lacks message 50, so the load counts as failed even though the request itself
  // succeeded.
  FakeGate::answer(load, page({streamMessage(1, 1, "А")}));
  EXPECT_TRUE(hub->threadFailed());
  EXPECT_FALSE(hub->threadHasOlder());
  ASSERT_TRUE(hub->threadHistory());
  // The main window does hold message 1 of this topic, but the empty thread takes precedence over
  // it while А is focused.
  EXPECT_TRUE(hub->entriesFor(a).isEmpty());
  EXPECT_FALSE(hub->expired());
}

TEST_F(LiveChatsTest, OneSendPerDestinationWithALocalEcho) {
  loadWindow({streamMessage(1, 1, "А"), streamMessage(2, 1, "Б")});
  const auto a = chatOf("stream:1:а");
  const auto b = chatOf("stream:1:б");
  // The same text as is sent below, outer spaces included. The request carries it trimmed, and the
  // draft is empty once the send succeeds.
  a->draft = "  привет ";

  auto first = lt::watch(hub->send(a, "  привет "));
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->request.form.value("type"), "stream");
  EXPECT_EQ(post->request.form.value("to"), "1");
  EXPECT_EQ(post->request.form.value("topic"), "А");
  EXPECT_EQ(post->request.form.value("content"), "привет");
  EXPECT_TRUE(hub->sending().contains(a->destination->key()));

  // Refused at once with a fault and without a request, since А already has a send under way.
  auto again = lt::watch(hub->send(a, "ещё"));
  ASSERT_TRUE(again->done);
  EXPECT_THROW(std::rethrow_exception(again->error), Fault);
  // Only spaces, so nothing is left to send; this fails even though Б is free.
  auto blank = lt::watch(hub->send(b, "   "));
  ASSERT_TRUE(blank->done && blank->error);
  auto other = lt::watch(hub->send(b, "другому"));
  EXPECT_FALSE(other->done);
  // One request each for А and Б; neither the refused send nor the blank one reached the gate.
  EXPECT_EQ(gate.count("POST", "messages"), 2u);

  FakeGate::answer(post, {{"result", "success"}, {"msg", ""}, {"id", 900}});
  ASSERT_TRUE(first->done);
  EXPECT_FALSE(first->error);
  EXPECT_FALSE(hub->sending().contains(a->destination->key()));
  EXPECT_TRUE(a->draft.isEmpty());
  ASSERT_FALSE(a->entries.isEmpty());
  // The echo takes its id from the server's answer and is added before the reload is answered, so
  // the message shows at once with a local author label and an hour and minute.
  const Entry echo = a->entries.back();
  EXPECT_EQ(echo.id, 900);
  EXPECT_EQ(echo.author, "Вы");
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d$").match(echo.time).hasMatch()) << echo.time.toStdString();
  EXPECT_TRUE(gate.openFor("GET", "messages")) << "a reload follows the send";
}

// A route's own error (the tunnel library's reply not being JSON) is still
// a failure of the send: the destination is free again and the caller gets
// a failure kind, as with the read write.
TEST_F(LiveChatsTest, AnyFailureOfASendFreesItsDestination) {
  loadWindow({streamMessage(1, 1, "А")});
  const auto a = chatOf("stream:1:а");
  int notified = 0;
  QObject::connect(hub.get(), &LiveChats::changed, [&] { ++notified; });

  auto first = lt::watch(hub->send(a, "раз"));
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  const int before = notified;
  // This exception is not a Fault. The hub turns it into one, so callers have a single kind of
  // failure to handle.
  FakeGate::breakDown(post, std::make_exception_ptr(AwgBindingError("not a JSON object")));
  ASSERT_TRUE(first->done);
  EXPECT_THROW(std::rethrow_exception(first->error), Fault);
  EXPECT_FALSE(hub->sending().contains(a->destination->key()));
  // Freeing the destination must be announced, or a view would go on showing the send as under
  // way.
  EXPECT_GT(notified, before);
  EXPECT_FALSE(hub->expired());

  auto second = lt::watch(hub->send(a, "два"));
  ASSERT_FALSE(second->done) << "the next send goes out";
  EXPECT_EQ(gate.count("POST", "messages"), 2u);
  FakeGate::answer(gate.openFor("POST", "messages"), {{"result", "success"}, {"msg", ""}, {"id", 5}});
  EXPECT_TRUE(second->done && !second->error);

  // The read write maps it the same way.
  hub->focus(a);
  FakeGate::answer(gate.openFor("GET", "messages"), page({streamMessage(1, 1, "А"), streamMessage(5, 1, "А")}));
  auto reading = lt::watch(hub->readVisible(a, {1}));
  auto write = gate.openFor("POST", "messages/flags");
  ASSERT_TRUE(write);
  FakeGate::breakDown(write, std::make_exception_ptr(AwgBindingError("not a JSON object")));
  ASSERT_TRUE(reading->done);
  EXPECT_THROW(std::rethrow_exception(reading->error), Fault);
}

TEST_F(LiveChatsTest, TheLoopRegistersPollsAndHandlesItsFailures) {
  auto loop = lt::watch(hub->start());
  auto reg = gate.openFor("POST", "register");
  ASSERT_TRUE(reg);
  // The order of the form fields is checked along with the exact JSON text of their values.
  EXPECT_EQ(reg->request.formOrder,
            (std::vector<QString>{"apply_markdown", "client_capabilities", "fetch_event_types", "event_types"}));
  EXPECT_EQ(reg->request.form.value("client_capabilities"),
            R"({"empty_topic_name":true,"notification_settings_null":true})");
  EXPECT_EQ(reg->request.form.value("fetch_event_types"), R"(["realm"])");
  EXPECT_EQ(
      reg->request.form.value("event_types"),
      R"(["message","update_message","delete_message","update_message_flags","reaction","subscription","stream","realm_user"])");
  // The limit comes in MiB and may be a fraction: 0.5 times 1048576 is 524288 bytes. The message
  // length is absent from this answer and so stays unset.
  FakeGate::answer(reg, registered(-1, {{"max_file_upload_size_mib", 0.5}}));
  EXPECT_EQ(hub->maxUploadBytes(), 524288);
  EXPECT_FALSE(hub->maxMessageLength());
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));

  // A rate limit waits 30 seconds, on the same queue.
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->request.query.value("queue_id"), "q1");
  // The first poll starts from the id that came with the registration.
  EXPECT_EQ(poll->request.query.value("last_event_id"), "-1");
  FakeGate::fail(poll, Fault::rate);
  EXPECT_TRUE(hub->offline());
  EXPECT_EQ(waitTimes(), (std::vector<QString>{"30000"}));
  // Releasing the pause sends the loop on with the queue it has; no new registration is needed
  // after a rate limit.
  FakeGate::answer(openWait(), json());
  // Offline: the window is reloaded before the next poll.
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));
  EXPECT_FALSE(hub->offline());

  // A dropped queue registers again at once.
  FakeGate::fail(gate.openFor("GET", "events"), Fault::queue);
  // Still only the earlier pause: a lost queue is replaced without waiting.
  EXPECT_EQ(waits.size(), 1u);
  auto again = gate.openFor("POST", "register");
  ASSERT_TRUE(again);
  FakeGate::answer(again, registered(40, {{"max_file_upload_size_mib", 1000}, {"max_message_length", 5000}}));
  // 1000 MiB would be 1048576000 bytes; the hub reports 104857600, which is 100 MiB, so larger
  // server limits are capped there.
  EXPECT_EQ(hub->maxUploadBytes(), 104857600);
  EXPECT_EQ(hub->maxMessageLength(), 5000);
  // A new queue tells nothing of what happened before it, so the window is loaded again before
  // polling goes on.
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));

  // Anything else waits 4 seconds.
  FakeGate::fail(gate.openFor("GET", "events"), Fault::unavailable);
  EXPECT_EQ(waitTimes(), (std::vector<QString>{"30000", "4000"}));
  FakeGate::answer(openWait(), json());
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));

  // The session ended: the loop ends and the hub stays expired.
  FakeGate::fail(gate.openFor("GET", "events"), Fault::login);
  // A login fault ends the loop without a pause or another registration.
  EXPECT_TRUE(loop->done);
  EXPECT_TRUE(hub->expired());
  // A milder failure recorded later must not lift the expired state.
  hub->recordFailure(Fault::rate);
  EXPECT_TRUE(hub->expired());
  EXPECT_TRUE(gate.open().empty());
}

TEST_F(LiveChatsTest, ABatchSkipsOldEventsAppliesReadsAtOnceAndIgnoresHeartbeats) {
  auto loop = lt::watch(hub->start());
  // Event ids up to 10 count as handled from here on.
  FakeGate::answer(gate.openFor("POST", "register"), registered(10));
  FakeGate::answer(gate.openFor("GET", "messages"), page({streamMessage(20, 1, "А")}));
  const auto a = chatOf("stream:1:а");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->unread, 1);

  FakeGate::answer(gate.openFor("GET", "events"),
                   events({{{"id", 10}, {"type", "message"}, {"message", streamMessage(21, 1, "А")}}}));
  EXPECT_EQ(gate.count("GET", "messages"), 1u) << "an event already handled reloads nothing";

  auto poll = gate.openFor("GET", "events");
  // The skipped event had id 10 itself, so the position has not moved.
  EXPECT_EQ(poll->request.query.value("last_event_id"), "10");
  FakeGate::answer(poll, events({{{"id", 11}, {"type", "heartbeat"}}}));
  EXPECT_EQ(gate.count("GET", "messages"), 1u) << "heartbeats reload nothing";

  poll = gate.openFor("GET", "events");
  // The heartbeat loaded nothing, but its id still advances the position; otherwise it would be
  // delivered again.
  EXPECT_EQ(poll->request.query.value("last_event_id"), "11");
  FakeGate::answer(poll, events({{{"id", 12},
                                  {"type", "update_message_flags"},
                                  {"op", "add"},
                                  {"flag", "read"},
                                  {"messages", {20}},
                                  {"all", false}}}));
  EXPECT_EQ(a->unread, 0) << "applied locally at once";
  EXPECT_EQ(hub->lastEventId(), 12);
  EXPECT_EQ(gate.count("GET", "messages"), 1u) << "a read change alone needs no reload";

  // Read for "all" is not applied locally; it reloads the windows instead.
  FakeGate::answer(gate.openFor("GET", "events"), events({{{"id", 13},
                                                           {"type", "update_message_flags"},
                                                           {"op", "add"},
                                                           {"flag", "read"},
                                                           {"messages", json::array()},
                                                           {"all", true}}}));
  // Without a list of ids there is nothing to mark locally, so this event costs the second window
  // request.
  EXPECT_EQ(gate.count("GET", "messages"), 2u);
  EXPECT_FALSE(loop->done);
}

// Which loads one event starts, with a channel topic or a direct
// conversation focused, the directory open at channel 1 and the favorites
// shown. Every request but the long poll is answered at once.
TEST_F(LiveChatsTest, EachEventReloadsWhatItTouches) {
  // Returning no value leaves a request held. That applies to the event poll, which the test
  // answers itself to feed in one event at a time.
  gate.setResponder([](const lt::GateRequest& r) -> std::optional<json> {
    const json ok = {{"result", "success"}, {"msg", ""}};
    if (r.is("POST", "register")) return registered(0);
    // The newest page without a narrow is the main window. It holds one topic and one direct
    // conversation to focus on, and it does not claim to reach the oldest message.
    if (r.is("GET", "messages") && !r.query.contains("narrow") && r.query.value("anchor") == "newest")
      return page({streamMessage(1, 1, "А"), privateMessage(2, 11)}, false);
    if (r.is("GET", "messages")) return page(json::array());
    if (r.is("GET", "users/me/subscriptions"))
      return json{{"result", "success"}, {"msg", ""}, {"subscriptions", {{{"stream_id", 1}, {"name", "общий"}}}}};
    if (r.is("GET", "streams")) return json{{"result", "success"}, {"msg", ""}, {"streams", json::array()}};
    if (r.is("GET", "users/me/1/topics")) return json{{"result", "success"}, {"msg", ""}, {"topics", json::array()}};
    return std::nullopt;
  });
  Favorites favorites(*hub);
  auto loop = lt::watch(hub->start());
  ASSERT_TRUE(gate.openFor("GET", "events"));
  const auto topic = chatOf("stream:1:а");
  const auto direct = chatOf("dm:11");
  ASSERT_TRUE(topic && direct);
  // Topics reload only for the channel open in the directory, so the topic cases below depend on
  // this being channel 1.
  lt::watch(hub->catalog().open(Channel{1, "общий", false, false, true}));
  favorites.show(true);

  // What the requests since `from` reloaded.
  auto loadsSince = [&](size_t from) {
    std::set<std::string> loads;
    for (size_t i = from; i < gate.log().size(); ++i) {
      const lt::GateRequest& r = gate.log()[i];
      const QString narrow = r.query.value("narrow");
      if (r.is("GET", "messages"))
        loads.insert(narrow.isEmpty() ? "window" : narrow.contains("starred") ? "favorites" : "thread");
      if (r.is("GET", "users/me/subscriptions")) loads.insert("directory");
      if (r.is("GET", "users/me/1/topics")) loads.insert("topics");
    }
    return loads;
  };
  using Loads = std::set<std::string>;
  const Loads touched = {"window", "thread", "favorites"};
  // Edits and deletions can make a topic appear or vanish, so they add the topic list to what a
  // reaction touches; channel events add the directory on top.
  const Loads edited = {"window", "thread", "favorites", "topics"};
  const Loads channels = {"window", "thread", "favorites", "directory", "topics"};
  struct Case {
    const char* name;
    ConversationPtr focus;
    json event;
    Loads loads;
  };
  // The first and third cases mark the limits of a match: "а" in channel 1 is the focused topic
  // "А" despite its case, while "А" in channel 2 is another conversation and reloads only the main
  // window.
  const Case cases[] = {
      {"message in the focused topic, other case",
       topic,
       {{"type", "message"}, {"message", streamMessage(3, 1, "а")}},
       edited},
      {"message in another topic",
       topic,
       {{"type", "message"}, {"message", streamMessage(4, 1, "Б")}},
       {"window", "topics"}},
      {"message in another channel", topic, {{"type", "message"}, {"message", streamMessage(5, 2, "А")}}, {"window"}},
      {"direct message, topic focused", topic, {{"type", "message"}, {"message", privateMessage(6, 11)}}, {"window"}},
      {"direct message, direct focused", direct, {{"type", "message"}, {"message", privateMessage(7, 11)}}, touched},
      {"channel message, direct focused",
       direct,
       {{"type", "message"}, {"message", streamMessage(8, 2, "В")}},
       {"window"}},
      {"reaction", topic, {{"type", "reaction"}, {"op", "add"}, {"message_id", 1}}, touched},
      {"starred flag",
       topic,
       {{"type", "update_message_flags"}, {"op", "add"}, {"flag", "starred"}, {"messages", {1}}},
       touched},
      {"edit", topic, {{"type", "update_message"}, {"message_id", 1}}, edited},
      {"delete", topic, {{"type", "delete_message"}, {"message_id", 1}}, edited},
      {"subscription", topic, {{"type", "subscription"}, {"op", "add"}}, channels},
      {"stream", topic, {{"type", "stream"}, {"op", "update"}}, channels},
      {"realm_user", topic, {{"type", "realm_user"}, {"op", "update"}, {"person", {{"user_id", 9}}}}, {"window"}},
      {"heartbeat", topic, {{"type", "heartbeat"}}, {}},
  };
  // Rises across the cases, because the hub skips an event whose id is not above the last one. The
  // registration gave 0, so the first event is 1.
  qint64 eventId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The focus moves before the log position is taken, so the thread load it causes is not
    // charged to the event.
    if (hub->focused() != c.focus) lt::watch(hub->focus(c.focus));
    const size_t from = gate.log().size();
    json event = c.event;
    event["id"] = ++eventId;
    FakeGate::answer(gate.openFor("GET", "events"), events({event}));
    // A new poll shows that the loop is through with the batch, and only then are its loads
    // compared.
    ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("GET", "events") != nullptr; }));
    EXPECT_EQ(loadsSince(from), c.loads);
  }

  // A user event with an avatar address registers it; a removed user has none.
  FakeGate::answer(gate.openFor("GET", "events"),
                   events({{{"id", ++eventId},
                            {"type", "realm_user"},
                            {"op", "update"},
                            {"person", {{"user_id", 9}, {"avatar_url", "/user_avatars/2/9.png"}}}}}));
  // The event carries a path without a host, which is resolved against the realm's address.
  EXPECT_EQ(hub->avatars().url(9), QUrl("https://chat.pellix.test/user_avatars/2/9.png"));
  FakeGate::answer(
      gate.openFor("GET", "events"),
      events({{{"id", ++eventId}, {"type", "realm_user"}, {"op", "remove"}, {"person", {{"user_id", 9}}}}}));
  EXPECT_FALSE(hub->avatars().url(9));
  EXPECT_FALSE(loop->done);
}

TEST_F(LiveChatsTest, StopDuringALongPollDeletesTheQueueWithinTwoSeconds) {
  auto loop = lt::watch(hub->start());
  FakeGate::answer(gate.openFor("POST", "register"), registered());
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));
  auto poll = gate.openFor("GET", "events");
  ASSERT_TRUE(poll);

  // The poll is still held at this point, so stop() has to delete the queue without waiting for
  // the poll to return.
  auto stopping = lt::watch(hub->stop());
  auto removal = gate.openFor("DELETE", "events");
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->request.query.value("queue_id"), "q1");
  // The pause of 2000 milliseconds runs beside the deletion, and whichever ends first ends the
  // stop.
  EXPECT_EQ(waitTimes(), (std::vector<QString>{"2000"}));
  EXPECT_FALSE(stopping->done);
  FakeGate::answer(openWait(), json());  // the server does not answer in time
  EXPECT_TRUE(stopping->done);

  // The late answer only lets the loop finish: event 1 is not applied, the last id stays at -1,
  // and no reload follows.
  FakeGate::answer(poll, events({{{"id", 1}, {"type", "message"}, {"message", streamMessage(5, 1, "А")}}}));
  EXPECT_TRUE(loop->done);
  EXPECT_EQ(hub->lastEventId(), -1) << "the last answer is not looked at";
  EXPECT_EQ(gate.count("GET", "messages"), 1u);
  FakeGate::answer(removal, {{"result", "success"}, {"msg", ""}});
}

// Messages `from`..`to` of channel 1, ascending.
json range(qint64 from, qint64 to) {
  json out = json::array();
  for (qint64 id = from; id <= to; ++id) out.push_back(streamMessage(id, 1, "Архив"));
  return out;
}

TEST_F(LiveChatsTest, ANewestReloadFetchesAsDeepAsTheUserHadPaged) {
  loadWindow({});  // nothing yet; then the real first page
  hub->refresh();
  // The first page is 200 messages, 801 to 1000, with older ones left on the server.
  FakeGate::answer(gate.openFor("GET", "messages"), page(range(801, 1000), false));
  ASSERT_TRUE(hub->hasOlder());
  for (qint64 top : {800, 600, 400}) {
    hub->refresh(true);
    EXPECT_TRUE(hub->loadingOlder());
    auto older = gate.openFor("GET", "messages");
    ASSERT_TRUE(older);
    // An older page is anchored at the oldest message held. With 801 to 1000 loaded the anchor is
    // 801, and the page brings 601 to 800.
    EXPECT_EQ(older->request.query.value("anchor"), QString::number(top + 1));
    FakeGate::answer(older, page(range(top - 199, top), false));
    EXPECT_FALSE(hub->loadingOlder());
  }
  // The first page and three older ones of 200 messages each reach down to message 201.
  ASSERT_EQ(hub->history().depth(), 800);

  const size_t before = gate.log().size();
  hub->refresh();
  std::vector<QString> anchors;
  // The reload walks back over the same depth in four pages. The first asks for the newest, and
  // each later one starts at the oldest message of the page before, so 801 follows the page 801 to
  // 1000.
  for (qint64 top : {1000, 800, 600, 400}) {
    auto held = gate.openFor("GET", "messages");
    ASSERT_TRUE(held) << top;
    anchors.push_back(held->request.query.value("anchor"));
    FakeGate::answer(held, page(range(top - 199, top), false));
  }
  EXPECT_EQ(anchors, (std::vector<QString>{"newest", "801", "601", "401"}));
  // It stops once 800 messages are back, although the last page says that older ones exist.
  EXPECT_EQ(gate.log().size(), before + 4);
  EXPECT_EQ(hub->history().depth(), 800);

  // A page that breaks the rules fails the older page, not the window.
  hub->refresh(true);
  // The ids fall from 300 to 250 where a page must ascend, and both lie above 201, the oldest
  // message already held.
  FakeGate::answer(gate.openFor("GET", "messages"), page({streamMessage(300, 1, "А"), streamMessage(250, 1, "А")}));
  EXPECT_TRUE(hub->olderFailed());
  EXPECT_FALSE(hub->offline());
}

// The app's end of the desktop channel, answered at once.
struct InstantHost final : DesktopHost {
  std::vector<std::pair<QString, QVariant>> calls;
  // Nothing is awaited here, so the answer is ready when the call returns and the tests can count
  // calls without spinning the event loop.
  QCoro::Task<Answer> call(QString method, QVariant argument) override {
    calls.emplace_back(method, argument);
    Answer a;
    a.kind = Answer::Kind::value;
    // Only "show" needs a value, true for a toast that was raised; other methods get an empty one.
    if (method == u"show") a.value = true;
    co_return a;
  }
  void setHandler(Handler) override {}
  size_t count(const char* method) const {
    size_t n = 0;
    // The comparison adds one for a match and zero otherwise.
    for (const auto& c : calls) n += c.first == QLatin1String(method);
    return n;
  }
};

TEST_F(LiveChatsTest, WithDesktopAlertsTheLoopFeedsThemAndReadingDismisses) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
  // The alerts are built with "alerts" as their preference key, so this stored value switches them
  // on.
  settings.setValue("alerts", true);
  auto host = std::make_shared<InstantHost>();
  DesktopAlerts alerts(settings, kOwnId, "alerts", host);
  // Replaces the hub from SetUp, so the waiter has to be set again on the new one.
  hub = std::make_unique<LiveChats>(session, &alerts);
  hub->setWaiter([this](std::chrono::milliseconds time) { return wait(time); });

  auto loop = lt::watch(hub->start());
  auto reg = gate.openFor("POST", "register");
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->request.formOrder, (std::vector<QString>{"apply_markdown", "client_capabilities", "fetch_event_types",
                                                          "include_subscribers", "event_types"}));
  // With alerts the registration also fetches the state they are set up from: subscriptions, muted
  // users and topic policies. Subscriber lists are declined in the field checked next.
  EXPECT_EQ(reg->request.form.value("fetch_event_types"), R"(["realm","subscription","muted_users","user_topic"])");
  EXPECT_EQ(reg->request.form.value("include_subscribers"), "false");
  EXPECT_TRUE(reg->request.form.value("event_types").endsWith(R"("realm_user","muted_users","user_topic"])"));
  FakeGate::answer(reg, registered(-1, {{"muted_users", {{{"id", 13}, {"timestamp", 1}}}},
                                        {"subscriptions", json::array()},
                                        {"user_topics", json::array()}}));
  FakeGate::answer(gate.openFor("GET", "messages"), page(json::array()));

  // The registration's last id is -1, so event 0 is already new. In this batch 30 comes from an
  // unmuted sender and 31 from the muted 13.
  FakeGate::answer(
      gate.openFor("GET", "events"),
      events({{{"id", 0}, {"type", "message"}, {"flags", json::array()}, {"message", privateMessage(30, 11)}},
              {{"id", 1}, {"type", "message"}, {"flags", json::array()}, {"message", privateMessage(31, 13)}},
              {{"id", 2}, {"type", "heartbeat"}}}));
  // The toast is raised while the reload for this batch is still open, so an alert does not wait
  // for the window.
  EXPECT_EQ(host->count("show"), 1u) << "the muted sender of the registration raises none";
  ASSERT_EQ(alerts.liveAlerts().size(), 1);
  FakeGate::answer(gate.openFor("GET", "messages"), page({privateMessage(30, 11), privateMessage(31, 13)}));

  const auto chat = chatOf("dm:11");
  ASSERT_TRUE(chat);
  lt::watch(hub->readVisible(chatOf("dm:13"), {31}));
  EXPECT_EQ(gate.count("POST", "messages/flags"), 0u) << "not the focused conversation";

  hub->focus(chat);
  EXPECT_FALSE(hub->threadWindowed()) << "the main window holds the whole conversation";
  EXPECT_EQ(gate.count("GET", "messages"), 2u);
  // Message 99 is not in this conversation, so the write below names only 30.
  auto reading = lt::watch(hub->readVisible(chat, {30, 99}));
  // This call comes while the first write is under way. It sends nothing of its own and ends
  // together with that write.
  auto again = lt::watch(hub->readVisible(chat, {30}));
  auto write = gate.openFor("POST", "messages/flags");
  ASSERT_TRUE(write);
  EXPECT_EQ(gate.count("POST", "messages/flags"), 1u) << "one read write at a time";
  EXPECT_EQ(write->request.form.value("messages"), "[30]");
  EXPECT_EQ(write->request.form.value("op"), "add");
  EXPECT_EQ(write->request.form.value("flag"), "read");
  FakeGate::answer(write, {{"result", "success"}, {"msg", ""}, {"messages", {30}}});
  EXPECT_TRUE(reading->done && again->done);
  EXPECT_EQ(chat->unread, 0);
  // Marking a message read in the hub reaches the alerts too, with no read event from the server
  // needed.
  EXPECT_TRUE(alerts.liveAlerts().isEmpty()) << "the toast of a read message is dismissed";
  EXPECT_EQ(host->count("dismiss"), 1u);
  EXPECT_FALSE(loop->done);

  // Stops the hub while the local alerts object still exists. TearDown then finds it stopped and
  // does not stop it again.
  auto stopping = lt::watch(hub->stop());
  // The alerts stop before the server has answered the deletion of the queue.
  EXPECT_TRUE(alerts.stopped());
  FakeGate::answer(gate.openFor("DELETE", "events"), {{"result", "success"}, {"msg", ""}});
  EXPECT_TRUE(stopping->done) << "a queue deleted in time ends the stop at once";
}

}  // namespace

PELLIX_QT_TEST_MAIN
