// Message actions, favorites and the push client against the test chat
// server over real TLS, inside tests/tools/netns-run: the bytes each action
// sends as the server received them, and the push module's calls from
// registration to the revocation at sign-out.
#include "core/direct_transport.h"
#include "core/favorites.h"
#include "core/live_chats.h"
#include "core/message_actions.h"
#include "core/push_client.h"
#include "core/route_gate.h"
#include "core/secure_store.h"
#include "core/session.h"

#include "chat_server.h"
#include "server_session.h"
#include "live_support.h"
#include "run_task.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

namespace pellix {
namespace {

using nlohmann::json;
using testing::runTask;
using testing::TestChatServer;
using namespace std::chrono_literals;

// Signs in through the base fixture and puts the real chat list, favorites and actions on top of
// that session, so each test drives the client code and then looks at what the server recorded.
class ActionsServer : public testing::SignedInServer {
 protected:
  void SetUp() override {
    SignedInServer::SetUp();
    hub = std::make_unique<LiveChats>(*session, nullptr);
    favorites = std::make_unique<Favorites>(*hub);
    actions = std::make_unique<MessageActions>(*hub, favorites.get());
  }

  void TearDown() override {
    // Taken down in reverse order of construction: actions points to favorites, and both use the
    // hub. The hub is stopped and awaited before it is destroyed, and the session goes last.
    actions.reset();
    favorites.reset();
    runTask(hub->stop(), 10s);
    clock.finish();
    hub.reset();
    SignedInServer::TearDown();
  }

  // Sends a channel message as the signed-in user (or as the other test user).
  qint64 send(const QString& topic, const QString& text, bool asOther = false) {
    // Posts to channel 1, which is why the conversation keys in these tests begin with
    // "stream:1:".
    return post(Form{{"type", "stream"}, {"to", "1"}, {"topic", topic}, {"content", text}}, asOther);
  }

  Entry entry(const QString& topic, qint64 id) {
    // Refreshes first, so the entry shows the state after the preceding action and not a
    // remembered one.
    runTask(hub->refresh().task());
    // Conversation keys hold the topic in lower case: "Действия" is found under
    // "stream:1:действия".
    const ConversationPtr chat = hub->history().conversations().value("stream:1:" + topic.toLower());
    if (chat)
      for (const Entry& e : chat->entries)
        if (e.id == id) return e;
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and the test goes on with an empty entry.
    ADD_FAILURE() << "no entry " << id;
    return {};
  }

  // The one request of this method and path since the last reset.
  testing::Received only(const char* method, const QString& path) const {
    std::vector<testing::Received> found;
    for (const auto& r : server->requests())
      if (r.method == QLatin1String(method) && r.path == path) found.push_back(r);
    // A duplicate request fails here just like a missing one. Tests that send the same method and
    // path again therefore call server->reset() in between or check before the second request.
    EXPECT_EQ(found.size(), 1u) << method << " " << path.toStdString();
    return found.empty() ? testing::Received{} : found.back();
  }

  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<Favorites> favorites;
  std::unique_ptr<MessageActions> actions;
  lt::Clock clock;
};

// Follows one message through its whole life. The steps depend on each other: each starts from the
// state the previous one left on the server.
TEST_F(ActionsServer, ReactStarEditMoveDeleteAsTheServerReceivesThem) {
  const qint64 id = send("Действия", "первый текст");
  const QString path = "/api/v1/messages/" + QString::number(id);

  runTask(actions->react(entry("Действия", id), "👍"));
  // The thumbs-up character is U+1F44D, hence the code 1f44d.
  EXPECT_EQ(only("POST", path + "/reactions").body,
            "emoji_name=thumbs_up&emoji_code=1f44d&reaction_type=unicode_emoji");
  Entry reacted = entry("Действия", id);
  ASSERT_EQ(reacted.reactions.size(), 1);
  EXPECT_TRUE(reacted.reactions[0].users.count(server->userId()));
  // The same call acts as a toggle: this entry already has the user's reaction, so a DELETE with
  // the same fields goes out.
  runTask(actions->react(reacted, "👍"));
  EXPECT_EQ(only("DELETE", path + "/reactions").body,
            "emoji_name=thumbs_up&emoji_code=1f44d&reaction_type=unicode_emoji");
  EXPECT_TRUE(entry("Действия", id).reactions.isEmpty());

  favorites->show(true);
  // The list has to finish loading first, so that the starred message found below comes from the
  // star action and not from the initial load.
  ASSERT_TRUE(lt::spinUntil([&] { return !favorites->loading(); }));
  runTask(actions->star(entry("Действия", id)));
  // %5B and %5D are the encoded brackets of a JSON list: id 42 would be sent as messages=%5B42%5D.
  EXPECT_EQ(only("POST", "/api/v1/messages/flags").body,
            "messages=%5B" + QByteArray::number(id) + "%5D&op=add&flag=starred");
  ASSERT_FALSE(favorites->items().isEmpty());
  EXPECT_EQ(favorites->items().front().entry.id, id);
  EXPECT_TRUE(entry("Действия", id).starred);

  const QString raw = runTask(actions->markdown(id));
  EXPECT_EQ(raw, "первый текст");
  EXPECT_EQ(only("GET", path).query, "apply_markdown=false&allow_empty_topic_name=true");
  // The spaces around the new text are there to show that edit trims them. The raw text passed
  // along is the version the edit is based on.
  runTask(actions->edit(entry("Действия", id), raw, " второй текст "));
  // The hash covers the old text, not the new one; the server compares it with the current content
  // to detect an edit made in the meantime.
  const QByteArray sha = QCryptographicHash::hash(raw.toUtf8(), QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(only("PATCH", path).body, "content=" + encodeFormComponent("второй текст") + "&prev_content_sha256=" + sha);
  EXPECT_EQ(runTask(actions->markdown(id)), "второй текст");
  // An edit that started from an older text is refused by the server.
  EXPECT_EQ(testing::thrownBy<Fault>(actions->edit(entry("Действия", id), raw, "третий")), Fault::rejected);

  // The edits above sent PATCH requests to the same path, so the record is cleared for the move to
  // be the only one.
  server->reset();
  runTask(actions->move(entry("Действия", id), Destination(QString("Перенос"), 2)));
  EXPECT_EQ(only("PATCH", path).body,
            "stream_id=2&topic=" + encodeFormComponent("Перенос") + "&propagate_mode=change_one");
  runTask(hub->refresh().task());
  // The move changes both parts of the key, the channel from 1 to 2 and the topic.
  ASSERT_TRUE(hub->history().conversations().value("stream:2:перенос"));
  const Entry moved = hub->history().conversations().value("stream:2:перенос")->entries.last();
  EXPECT_EQ(moved.id, id);

  const QString quoted = runTask(actions->quote(moved));
  // The quote begins with a silent mention, name|id, and a link to the message. The id in the link
  // is the same as before the move.
  EXPECT_TRUE(quoted.startsWith("@_**Яго Тестов|" + QString::number(server->userId()) + "** [написал(а)](" +
                                server->origin() + "/#narrow/near/" + QString::number(id) + "):\n```quote\n"))
      << quoted.toStdString();

  runTask(actions->deleteMessage(moved));
  EXPECT_EQ(only("DELETE", path).body, "");
  runTask(hub->refresh().task());
  // After the deletion the conversation may be gone or may remain without entries; both are
  // accepted.
  EXPECT_TRUE(hub->history().conversations().value("stream:2:перенос") == nullptr ||
              hub->history().conversations().value("stream:2:перенос")->entries.isEmpty());
}

TEST_F(ActionsServer, UnreadFromRemindAndReaders) {
  // Sent by the other user, so that the messages can be unread for the signed-in one.
  const qint64 a = send("Прочтение", "раз", true);
  const qint64 b = send("Прочтение", "два", true);
  const QString topicKey = "stream:1:прочтение";
  runTask(hub->refresh().task());
  const ConversationPtr chat = hub->history().conversations().value(topicKey);
  ASSERT_TRUE(chat);
  // Everything read first, then unread from the first message on.
  ApiCall read;
  read.form =
      Form{{"messages", "[" + QString::number(a) + "," + QString::number(b) + "]"}, {"op", "add"}, {"flag", "read"}};
  runTask(session->api("messages/flags", std::move(read)));
  server->reset();

  runTask(actions->unreadFrom(chat, a));
  // Built from the conversation's own destination, so the check covers the encoding and not a
  // second spelling of the filter.
  const QByteArray narrow = encodeFormComponent(QString::fromStdString(chat->destination->narrow().dump()));
  EXPECT_EQ(only("POST", "/api/v1/messages/flags/narrow").body,
            "flag=read&op=remove&anchor=" + QByteArray::number(a) +
                "&include_anchor=true&num_before=0&num_after=1000&narrow=" + narrow);
  runTask(hub->refresh().task());
  for (const Entry& e : hub->history().conversations().value(topicKey)->entries) {
    if (e.id == a || e.id == b) {
      EXPECT_TRUE(e.unreadFlag) << e.id;
    }
  }

  // One hour ahead; the server expects whole seconds since 1970.
  const qint64 when = QDateTime::currentSecsSinceEpoch() + 3600;
  runTask(actions->remind(b, QDateTime::fromSecsSinceEpoch(when)));
  EXPECT_EQ(only("POST", "/api/v1/reminders").body,
            "message_id=" + QByteArray::number(b) + "&scheduled_delivery_timestamp=" + QByteArray::number(when));

  // The other user's own message: read by its sender (not listed) and by us once we read it.
  ApiCall again;
  // unreadFrom has just removed the read flag from this message, so it is set again for the user
  // to appear among its readers.
  again.form = Form{{"messages", "[" + QString::number(a) + "]"}, {"op", "add"}, {"flag", "read"}};
  runTask(session->api("messages/flags", std::move(again)));
  server->reset();
  // "Вы" is Russian for "You": the signed-in user is listed that way and not by name.
  EXPECT_EQ(runTask(actions->readers(a)), QStringList{"Вы"});
  // Called for its count check alone: exactly one receipts request was sent.
  only("GET", "/api/v1/messages/" + QString::number(a) + "/read_receipts");
  EXPECT_EQ(only("GET", "/api/v1/users").query, "user_ids=%5B" + QString::number(server->userId()) + "%5D");
}

// --- the push module --------------------------------------------------------

class MemoryStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    // A missing key gives nullopt, which differs from a key stored with an empty value.
    if (data.contains(key)) co_return data.value(key);
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString key, QString value) override {
    data.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    data.remove(key);
    co_return;
  }
  // Public, so that the test can look at what the push client left in the store.
  QMap<QString, QString> data;
};

// A host that offers a push target of this build, answered in-process.
class TestPushHost : public PushHost {
 public:
  QCoro::Task<Answer> call(QString method, QVariant) override {
    Answer a;
    a.kind = Answer::Kind::value;
    if (method == u"status" || method == u"request")
      a.value = QVariantMap{
          {"permission", "allowed"}, {"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}};
    else if (method == u"token")
      a.value = QStringLiteral("device-token-7");
    else if (method == u"take")
      a.value = std::exchange(take, QVariant());
    else if (method != u"clear" && method != u"settings")
      a.kind = Answer::Kind::missing;
    co_return a;
  }
  void setHandler(Handler h) override { handler = std::move(h); }
  // Kept so that the test can play the host and announce events such as "opened".
  Handler handler;
  QVariant take;
};

// The test hooks of the push module, outside the API.
json hook(const QString& origin, const QByteArray& method, const QString& path, const QByteArray& body = {}) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(origin + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
  QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Turns the asynchronous request into a blocking one. The reply signals through the event loop,
  // so finished can't be lost between the connect and this line.
  loop.exec();
  const QByteArray answer = reply->readAll();
  reply->deleteLater();
  // An answer that isn't JSON throws here and fails the test.
  return json::parse(answer.toStdString());
}

// Takes one push registration from start to end: register, test delivery, open a tapped
// notification, sign out. The server's state hook confirms the first and last steps independently
// of the client.
TEST_F(ActionsServer, PushRegistersTestsOpensAndRevokesAtSignOut) {
  MemoryStore store;
  auto host = std::make_shared<TestPushHost>();
  auto client = std::make_unique<PushClient>(*hub, store, host);
  // The 1 s pauses between status polls are shortened; the limits stay.
  client->setWaiter([this](std::chrono::milliseconds time) { return clock.pause(time == 1s ? 20ms : time); });
  int opens = 0;
  client->setOpenHook([&] { ++opens; });
  runTask(client->start());
  runTask(client->check(true));
  ASSERT_TRUE(client->registered()) << (client->notice() ? client->notice()->toStdString() : "");
  const QString binding = *client->binding();
  const auto reg = only("POST", "/api/v1/pellix/push/register");
  // Platform, environment and app are the values TestPushHost reports in its status, and the token
  // is its answer to "token". The binding is the client's own and is therefore read back from it.
  EXPECT_EQ(reg.body, "platform=linux&environment=production&app=dev.pellix&binding=" + binding.toLatin1() +
                          "&seq=1&token=device-token-7");
  EXPECT_TRUE(reg.header("Authorization"));
  EXPECT_EQ(hook(server->origin(), "GET", "/pellixtest/push/state")["registrations"].size(), 1u);

  // The delivery test: started, then followed until it stops running.
  runTask(client->test());
  EXPECT_EQ(client->testStatus(), "accepted");

  // A tapped notification of a message opens its conversation.
  const qint64 id = send("Пуш", "уведомление", true);
  const json issued = hook(server->origin(), "POST", "/pellixtest/push/issue",
                           "binding=" + binding.toLatin1() + "&message_id=" + QByteArray::number(id));
  // The reference is put in place before "opened" is announced, because the client fetches it from
  // the host with "take".
  host->take = QString::fromStdString(issued["ref"].get<std::string>());
  ASSERT_TRUE(host->handler);
  host->handler("opened", QVariant());
  // The fetch runs asynchronously after the handler returns, so the test waits for the open hook.
  ASSERT_TRUE(lt::spinUntil([&] { return opens == 1; }));
  ConversationPtr chat;
  qint64 at = 0;
  PushClient::OpenCallbacks callbacks;
  callbacks.onChat = [&](ConversationPtr c, qint64 m) {
    chat = std::move(c);
    at = m;
  };
  runTask(client->open(callbacks));
  ASSERT_TRUE(chat);
  // The callback gets the conversation and also the message the notification was about.
  EXPECT_EQ(at, id);
  EXPECT_EQ(chat->destination->key(), "stream:1:пуш");
  EXPECT_FALSE(client->pending());

  // Sign-out revokes with the token alone: no account credential goes out.
  server->reset();
  runTask(client->logout());
  EXPECT_TRUE(client->closed());
  const auto revoke = only("POST", "/api/v1/pellix/push/revoke");
  // The revocation value is derived from the binding, so the server can match it to the
  // registration without a session.
  EXPECT_EQ(revoke.body, "revoke=" + PushClient::revocation(binding).toLatin1());
  EXPECT_FALSE(revoke.header("Authorization"));
  EXPECT_TRUE(hook(server->origin(), "GET", "/pellixtest/push/state")["registrations"].empty());
  // The empty list means no revocation is left to send. Both sides are parsed so that spacing
  // doesn't matter.
  EXPECT_EQ(json::parse(store.data.value(client->key()).toStdString()), json::parse(R"({"revoke":[]})"));
  client->dispose();
}

}  // namespace
}  // namespace pellix
