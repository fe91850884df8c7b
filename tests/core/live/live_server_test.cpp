// The live data hub against the test chat server over real TLS, inside
// tests/tools/netns-run: registration, long polling, a dropped queue, a rate
// limit, the end of the session and `stop` during a poll.
#include "core/direct_transport.h"
#include "core/live_chats.h"
#include "core/route_gate.h"
#include "core/session.h"

#include "chat_server.h"
#include "server_session.h"
#include "live_support.h"
#include "run_task.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <qcoro/qcorotimer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace pellix {
namespace {

using nlohmann::json;
using testing::runTask;
using testing::TestChatServer;
using namespace std::chrono_literals;

// Each test gets its own hub on the signed-in session, but the loop runs only once startLoop() is
// called. That gap lets a test queue canned replies or post messages before the first poll. The
// tests then spin until a condition holds or a limit in milliseconds passes.
class LiveServer : public testing::SignedInServer {
 protected:
  static void SetUpTestSuite() {
    // Long polls end with a heartbeat after two seconds here.
    qputenv("PELLIX_TEST_HEARTBEAT", "2");
    // The variable is set first, so anything the base setup creates already sees it.
    SignedInServer::SetUpTestSuite();
  }

  void SetUp() override {
    SignedInServer::SetUp();
    hub = std::make_unique<LiveChats>(*session, nullptr);
    // The loop's pauses are recorded and end at once, so a 30 s wait costs
    // nothing; the 2 s limit of the queue deletion runs for real.
    hub->setWaiter([this](std::chrono::milliseconds time) -> QCoro::Task<> {
      // Durations compare by value, so 2000 ms equals 2s. That pause stays out of `waits`, so the
      // tests that expect `waits` to be empty look only at the loop's own pauses.
      if (time == 2s) return clock.pause(time);
      // The requested length is recorded, not the 10 ms actually spent: a 30 s wait appears here
      // as 30000 ms.
      waits.push_back(time);
      return clock.pause(10ms);
    });
  }

  void TearDown() override {
    if (hub) {
      // Stopping comes before waiting, since a healthy loop would go on polling. This also runs
      // after tests that already called stop(), whose loop ended by itself or never started, so
      // stop() has to accept all three.
      runTask(hub->stop(), 10s);
      if (loop) lt::spinUntil([&] { return loop->done; }, 10000);
      clock.finish();
      // The waiter captures this fixture and uses `waits` and `clock`. Both are declared after
      // `hub` and would be destroyed before it, so the hub is released here while they still
      // exist.
      hub.reset();
    }
    SignedInServer::TearDown();
  }

  void startLoop() { loop = lt::watch(hub->start()); }

  // Paths match exactly and the query is held separately, so polls with different event ids all
  // count under one path.
  size_t count(const char* method, const char* path) const {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.method == QLatin1String(method) && r.path == QLatin1String(path);
    return n;
  }

  static json user(int index) { return server->state().at("users").at(index); }

  // A message from the second test user through a session of its own.
  qint64 sendAsOther(const json& form) {
    Form fields;
    // Values must be JSON strings, because get<std::string>() throws on a number or array. Hence
    // recipients are passed as text such as "[7]" and a channel as "1".
    for (const auto& [k, v] : form.items())
      fields.emplace_back(QString::fromStdString(k), QString::fromStdString(v.get<std::string>()));
    return post(std::move(fields), true);
  }

  std::unique_ptr<LiveChats> hub;
  std::shared_ptr<lt::Watch> loop;
  std::vector<std::chrono::milliseconds> waits;
  lt::Clock clock;
};

TEST_F(LiveServer, ANewMessageArrivesByLongPollAndShowsInTheMainWindow) {
  startLoop();
  ASSERT_TRUE(lt::spinUntil([&] { return !hub->connecting(); }, 15000));
  EXPECT_FALSE(hub->offline());
  ASSERT_TRUE(hub->queueId());
  EXPECT_EQ(hub->maxUploadBytes(), 25 * 1024 * 1024);
  EXPECT_EQ(hub->maxMessageLength(), 10000);
  // A poll must have reached the server before the message is sent, otherwise the initial load
  // could deliver it and the test would not exercise polling.
  ASSERT_TRUE(lt::spinUntil([&] { return count("GET", "/api/v1/events") > 0; }, 10000));

  const qint64 ownId = *session->userId();
  const qint64 id = sendAsOther(
      {{"type", "direct"}, {"to", "[" + std::to_string(ownId) + "]"}, {"content", "Новое сообщение по long poll"}});
  // The key of a direct conversation carries the other person's id, not our own: for a partner
  // with id 12 it is "dm:12".
  const QString key = QStringLiteral("dm:%1").arg(user(1).at("user_id").get<qint64>());
  ASSERT_TRUE(lt::spinUntil(
      [&] {
        // An unknown key yields a null pointer, and back() on an empty list is invalid, so both
        // are checked before the id.
        const auto chat = hub->history().conversations().value(key);
        return chat && !chat->entries.isEmpty() && chat->entries.back().id == id;
      },
      15000));
  const auto chat = hub->history().conversations().value(key);
  EXPECT_EQ(chat->entries.back().text, "Новое сообщение по long poll");
  EXPECT_EQ(chat->unread, 1);
  EXPECT_EQ(hub->history().book().chats.front(), chat) << "the newest conversation comes first";
  EXPECT_TRUE(waits.empty());
}

TEST_F(LiveServer, ADroppedQueueRegistersAgainAtOnce) {
  server->addSwitch(
      {{"method", "GET"},
       {"path", "/api/v1/events"},
       {"times", 1},
       {"status", 400},
       {"body", R"({"result":"error","msg":"Bad event queue ID: q","code":"BAD_EVENT_QUEUE_ID","queue_id":"q"})"}});
  startLoop();
  // One registration comes from the start and the second from the dropped queue. The canned reply
  // applies once, so the next poll gets the server's real answer.
  ASSERT_TRUE(lt::spinUntil([&] { return count("POST", "/api/v1/register") == 2; }, 15000));
  ASSERT_TRUE(lt::spinUntil([&] { return count("GET", "/api/v1/events") >= 2; }, 15000));
  EXPECT_TRUE(waits.empty()) << "no pause before registering again";
  EXPECT_FALSE(hub->offline());
  EXPECT_FALSE(hub->expired());
}

TEST_F(LiveServer, ARateLimitWaitsThirtySecondsOnTheSameQueue) {
  server->addSwitch(
      {{"method", "GET"},
       {"path", "/api/v1/events"},
       {"times", 1},
       {"status", 429},
       {"headers", {{"Retry-After", "30"}}},
       {"body",
        R"({"result":"error","msg":"API usage exceeded rate limit","code":"RATE_LIMIT_HIT","retry-after":30})"}});
  startLoop();
  ASSERT_TRUE(lt::spinUntil([&] { return !waits.empty(); }, 15000));
  // The header and the body both say 30, so this does not show which of them the loop reads.
  EXPECT_EQ(waits.front(), 30s);
  ASSERT_TRUE(lt::spinUntil([&] { return count("GET", "/api/v1/events") >= 2; }, 15000));
  // Checked after the second poll, when a registration made on the way to it would already be
  // counted.
  EXPECT_EQ(count("POST", "/api/v1/register"), 1u);
  ASSERT_TRUE(lt::spinUntil([&] { return !hub->offline(); }, 15000)) << "the reload after the pause clears offline";
}

TEST_F(LiveServer, ASignedOutSessionEndsTheLoop) {
  server->addSwitch({{"method", "GET"},
                     {"path", "/api/v1/events"},
                     {"times", 1},
                     {"status", 401},
                     {"headers", {{"WWW-Authenticate", "Basic realm=\"zulip\""}}},
                     {"body", R"({"result":"error","msg":"Invalid API key","code":"INVALID_API_KEY"})"}});
  startLoop();
  // The loop has to finish without stop() being called, and with no pause for a retry.
  ASSERT_TRUE(lt::spinUntil([&] { return loop->done; }, 15000));
  EXPECT_TRUE(hub->expired());
  EXPECT_TRUE(hub->offline());
  EXPECT_TRUE(waits.empty());
}

TEST_F(LiveServer, StopDuringALongPollEndsCleanlyAndDeletesTheQueue) {
  startLoop();
  ASSERT_TRUE(lt::spinUntil([&] { return count("GET", "/api/v1/events") > 0; }, 15000));
  // Copied before stop(), because the checks below need the id after the queue is gone.
  const QString queue = *hub->queueId();
  runTask(hub->stop(), 10s);
  EXPECT_TRUE(hub->stopped());
  ASSERT_TRUE(lt::spinUntil([&] { return loop->done; }, 10000)) << "the poll in flight returns and is ignored";

  bool deleted = false;
  // Each matching DELETE overwrites the flag, so the last one decides: it must name exactly this
  // queue.
  for (const auto& r : server->requests())
    if (r.method == "DELETE" && r.path == "/api/v1/events") deleted = r.query == "queue_id=" + queue;
  EXPECT_TRUE(deleted);
  // The server no longer knows the queue.
  ApiCall poll;
  poll.query = {{QStringLiteral("queue_id"), queue}, {QStringLiteral("last_event_id"), QStringLiteral("-1")}};
  EXPECT_EQ(testing::thrownBy<Fault>(session->api(QStringLiteral("events"), std::move(poll))), Fault::queue);
}

TEST_F(LiveServer, ASentMessageEchoesAtOnceAndTheServerCopyReplacesIt) {
  startLoop();
  ASSERT_TRUE(lt::spinUntil([&] { return !hub->connecting(); }, 15000));
  // The topic in the key is lower case, although the server lists it as "Приветствие".
  const auto chat = hub->history().conversations().value(QStringLiteral("stream:1:приветствие"));
  ASSERT_TRUE(chat) << "the server's welcome message";
  const qint64 id = runTask(hub->send(chat, "  Спасибо, рада быть здесь  "));
  ASSERT_FALSE(chat->entries.isEmpty());

  bool echoed = false;
  for (const Entry& e : chat->entries) echoed = echoed || (e.id == id && e.author == "Вы");
  EXPECT_TRUE(echoed);
  // The local echo has no sender id, so a value there marks the server's copy. `chat` is not
  // looked up again, so the reload must update this same conversation object.
  ASSERT_TRUE(lt::spinUntil(
      [&] {
        for (const Entry& e : chat->entries)
          if (e.id == id) return e.senderId.has_value();
        return false;
      },
      15000))
      << "the reload brings the server's copy";
  EXPECT_EQ(chat->entries.back().text, "Спасибо, рада быть здесь");
  EXPECT_FALSE(chat->entries.back().unread());

  QString form;
  for (const auto& r : server->requests())
    if (r.method == "POST" && r.path == "/api/v1/messages") form = QString::fromUtf8(r.body);
  // The raw body is searched, which works only while the queue id contains nothing that form
  // encoding would change.
  EXPECT_TRUE(form.contains("queue_id=" + *hub->queueId())) << form.toStdString();
  EXPECT_TRUE(QRegularExpression("local_id=\\d{16}-0").match(form).hasMatch()) << form.toStdString();
}

TEST_F(LiveServer, TheThreadWindowNarrowsToTheConversation) {
  const qint64 ownId = *session->userId();
  const qint64 first =
      sendAsOther({{"type", "direct"}, {"to", "[" + std::to_string(ownId) + "]"}, {"content", "Первое личное"}});
  // Sent second and by the same user, so the sender check below cannot tell it apart. A window
  // that was not narrowed would end with this message instead of `first`.
  sendAsOther({{"type", "stream"}, {"to", "1"}, {"topic", "Другая тема"}, {"content", "В канал"}});
  startLoop();
  ASSERT_TRUE(lt::spinUntil([&] { return !hub->connecting(); }, 15000));
  const QString key = QStringLiteral("dm:%1").arg(user(1).at("user_id").get<qint64>());
  const auto chat = hub->history().conversations().value(key);
  ASSERT_TRUE(chat);

  // Opened at a message: the thread window is fetched around it, narrowed.
  runTask(hub->focus(chat, first));
  EXPECT_FALSE(hub->threadFailed());
  const QList<Entry> shown = hub->entriesFor(chat);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.back().id, first);
  for (const Entry& e : shown) EXPECT_EQ(e.senderId, user(1).at("user_id").get<qint64>());

  // A message that does not exist leaves an empty thread window.
  runTask(hub->focus(chat, 999999));
  EXPECT_TRUE(hub->threadFailed());
  EXPECT_TRUE(hub->entriesFor(chat).isEmpty());
  EXPECT_FALSE(hub->expired());
}

TEST_F(LiveServer, TheChannelDirectoryAndTopicsComeFromTheServer) {
  ChannelCatalog& catalog = hub->catalog();
  runTask(catalog.load());
  ASSERT_FALSE(catalog.failed());
  std::vector<std::pair<QString, bool>> listed;
  for (const Channel& c : catalog.channels()) listed.emplace_back(c.name, c.subscribed);
  // Order counts: the pinned channel leads although its name sorts after "общий", and the
  // unsubscribed one comes last.
  EXPECT_EQ(listed,
            (std::vector<std::pair<QString, bool>>{{"разработка", true}, {"общий", true}, {"объявления", false}}));
  EXPECT_TRUE(catalog.channels().front().pinned);
  EXPECT_TRUE(catalog.channels().front().isPrivate);

  // Index 1 is "общий". The loop is not running in this test, so the catalog has to load without
  // it.
  runTask(catalog.open(catalog.channels()[1]));
  ASSERT_FALSE(catalog.topics().isEmpty());
  EXPECT_EQ(catalog.topics().back().name, "Приветствие");
}

}  // namespace
}  // namespace pellix
