// The push client against a hand-answered gate, an in-memory secure store
// and a fake host on a real method channel: the record and its revocations,
// the reference check, registration, opening, sign-out, and complete
// deference to the desktop alerts.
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

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pellix;
using lt::FakeGate;
using lt::GateRequest;
using nlohmann::json;

namespace {

constexpr qint64 kOwnId = 7;
// The store key under which the client looks for its record on the direct route to this host. It
// must equal the key the client builds, or storeBound() would write a record that nobody reads.
const QString kKey = "pellix.push.v1.direct.chat.pellix.test";
// 32 characters of the URL-safe alphabet, the shape that isValidId() checks.
const QString kBinding = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

// The coroutines finish without suspending, so store access adds no turn of the event loop. The
// counters let a test prove that the store was not touched at all.
class MemoryStore : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    if (data.contains(key)) co_return data.value(key);
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString key, QString value) override {
    ++writes;
    if (failWrites) throw SecureStoreError(1, "locked");
    data.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    data.remove(key);
    co_return;
  }
  // Needs a value under kKey: without one json::parse throws.
  json record() const { return json::parse(data.value(kKey).toStdString()); }

  QMap<QString, QString> data;
  int reads = 0;
  int writes = 0;
  bool failWrites = false;
};

// The host program's side of the push channel.
struct FakePush {
  // Sits on the host end of the bus while the client talks through the app end, so calls cross a
  // real channel in both directions.
  explicit FakePush(engine::Messenger& host) : channel(host, kPushChannel) {
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      // Logged before the method is examined, so an empty list proves that no call arrived, not
      // even one the fake does not know.
      calls.push_back(call.method);
      if (call.method == "status" || call.method == "request") {
        engine::Map m;
        // "status" and "request" answer from separate lists. A test can thus report an undecided
        // permission first and a granted one once the user has been asked.
        for (const auto& [k, v] : call.method == "status" ? status : granted)
          m.push_back({engine::Value(k), engine::Value(v)});
        r->success(engine::Value(m));
      } else if (call.method == "token") {
        r->success(engine::Value(std::string("device-token-1")));
      } else if (call.method == "take") {
        // A reference is handed over once. The reset makes the next "take" answer with a null
        // value, as when no notification was tapped.
        r->success(take ? engine::Value(*take) : engine::Value());
        take.reset();
      } else if (call.method == "clear" || call.method == "settings") {
        r->success();
      } else {
        r->notImplemented();
      }
    });
  }
  size_t count(const std::string& method) const { return std::count(calls.begin(), calls.end(), method); }

  engine::MethodChannel channel;
  std::vector<std::string> calls;
  // Platform, environment and app match the one target that SetUp lets the server offer, so by
  // default registration can go through.
  std::vector<std::pair<std::string, std::string>> status = {
      {"permission", "allowed"}, {"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}};
  // Copied when the fake is built, so a later change of status does not reach what a request
  // grants.
  std::vector<std::pair<std::string, std::string>> granted = status;
  std::optional<std::string> take;
};

json ok(json extra = json::object()) {
  // The update lets extra override result: ok({{"result", "pending"}}) gives a reply that is not a
  // success.
  json a = {{"result", "success"}, {"msg", ""}};
  a.update(extra);
  return a;
}

QString base64url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A reference as the push module makes it: 16 bytes, then 8 bytes of the
// HMAC keyed with the SHA-256 of the binding.
QString reference(const QString& binding, char fill = 'm') {
  // 16 bytes and 8 bytes make 24, which base64 turns into exactly 32 characters. A different fill
  // gives a different reference that still belongs to the same binding.
  const QByteArray message(16, fill);
  // The HMAC key is the raw 32-byte digest, not its hex text.
  const QByteArray key = QCryptographicHash::hash(binding.toLatin1(), QCryptographicHash::Sha256);
  return base64url(message + QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256).left(8));
}

// Both people are listed as recipients, the user and 9. The conversation key leaves the user out,
// which is why the tests look for "dm:9".
json privateMessage(qint64 id) {
  return {{"id", id},
          {"type", "private"},
          {"sender_id", 9},
          {"sender_full_name", "Вера"},
          {"display_recipient", {{{"id", kOwnId}, {"full_name", "Анна Петрова"}}, {{"id", 9}, {"full_name", "Вера"}}}},
          {"subject", ""},
          {"content", "<p>лично</p>"},
          {"content_type", "text/html"},
          {"timestamp", 1766300000},
          {"flags", json::array()},
          {"reactions", json::array()}};
}

// SetUp signs in and prepares replies but builds no client. A test first fills the store, the host
// or the alerts and then calls make(), so the client meets them on its start.
class PushClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<ZulipSession>(gate.gate());
    lt::signInOverGate(*session);
    gate.setResponder([this](const GateRequest& r) -> std::optional<json> {
      const QString key = r.method + u' ' + r.path;
      // held goes before answers, so a request can be kept open although its reply is prepared. A
      // request found in neither stays open as well.
      if (held.contains(key)) return std::nullopt;
      if (answers.contains(key)) return answers.value(key);
      return std::nullopt;
    });
    answers.insert("GET pellix/push/capabilities",
                   ok({{"version", 1},
                       {"targets", {{{"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}}}}}));
    answers.insert("POST pellix/push/register", ok({{"expires", 1767000000}}));
    answers.insert("POST pellix/push/revoke", ok());
    answers.insert("GET messages", ok({{"messages", json::array({privateMessage(101)})}, {"found_oldest", true}}));
  }

  // The client works on the hub, so the hub is made first and, in TearDown, stopped after the
  // client is gone.
  void make(DesktopAlerts* alerts = nullptr) {
    hub = std::make_unique<LiveChats>(*session, alerts);
    client = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));
    // Time limits and delays go through this waiter, so no time passes on its own: each wait stays
    // pending until the test answers it.
    client->setWaiter([this](std::chrono::milliseconds time) { return wait(time); });
    client->setOpenHook([this] { ++opened; });
  }

  void TearDown() override {
    // Ending a wait or failing a request may let a coroutine start the next one, hence several
    // rounds. The waits come first, so requests they set off are failed in the same round.
    for (int round = 0; round < 20; ++round) {
      for (auto& w : waits)
        if (!w->done) FakeGate::answer(w, json());
      auto open = gate.open();
      if (open.empty()) break;
      for (auto& h : open) FakeGate::fail(h, Fault::unavailable);
    }
    // The pointers are checked because one test never calls make() and another releases client and
    // hub itself. The client is disposed of and given time to settle before it is destroyed, so
    // that its coroutines can finish first.
    if (client) client->dispose();
    lt::settle(50);
    client.reset();
    if (hub) lt::await(hub->stop());
    lt::settle(50);
  }

  // A wait is kept as a held request whose path is its length in milliseconds. Answering it stands
  // for the time having passed.
  QCoro::Task<> wait(std::chrono::milliseconds time) {
    auto h = std::make_shared<FakeGate::Held>();
    h->request.path = QString::number(time.count());
    waits.push_back(h);
    co_await Pause(h);
  }
  // Suspends the waiting coroutine until the handle is resumed. If the wait was answered
  // beforehand, await_ready() lets it go on at once. There is one waiter slot, so a held wait
  // serves a single coroutine, and await_resume() passes on neither value nor error.
  struct Pause {
    explicit Pause(FakeGate::HeldPtr h) : held(std::move(h)) {}
    FakeGate::HeldPtr held;
    bool await_ready() const noexcept { return held->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiter = h; }
    void await_resume() const noexcept {}
  };

  // Puts a registration of an earlier run straight into the map, so store.writes does not count
  // it. Call it before start(), which reads the record. The default pending is a JSON null: no
  // notification waits to be opened.
  void storeBound(qint64 user = kOwnId, json pending = nullptr, json revoke = json::array()) {
    store.data.insert(
        kKey,
        QString::fromStdString(json{
            {"binding", kBinding.toStdString()}, {"seq", 4}, {"user", user}, {"pending", pending}, {"revoke", revoke}}
                                   .dump()));
  }
  // Adds one for each logged path below pellix/push/, whatever its method.
  size_t pushCalls() const {
    size_t n = 0;
    for (const GateRequest& r : gate.log()) n += r.path.startsWith("pellix/push/");
    return n;
  }
  std::vector<GateRequest> requests(const char* method, const char* path) const {
    std::vector<GateRequest> out;
    for (const GateRequest& r : gate.log())
      if (r.is(method, path)) out.push_back(r);
    return out;
  }

  FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  QMap<QString, json> answers;
  QSet<QString> held;
  MemoryStore store;
  // Declared before the host, whose channel is built on it.
  engine::MessageBus bus;
  FakePush host{bus.host()};
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<PushClient> client;
  std::vector<FakeGate::HeldPtr> waits;
  int opened = 0;
};

TEST_F(PushClientTest, TokensAndReferences) {
  // The revocation token: the first 24 bytes of SHA-256 over the build's label and the binding.
  const QByteArray digest = QCryptographicHash::hash(QByteArray(PELLIX_PUSH_REVOCATION_LABEL) + kBinding.toLatin1(),
                                                     QCryptographicHash::Sha256);
  EXPECT_EQ(PushClient::revocation(kBinding), base64url(digest.left(24)));
  EXPECT_EQ(PushClient::revocation(kBinding).size(), 32);

  struct Case {
    const char* name;
    QString ref;
    bool belongs;
  };
  QString flipped = reference(kBinding);
  // The last character lies in the tag. Swapping between A and B changes it whatever it was and
  // keeps it in the alphabet. 32 characters carry exactly 24 bytes with no spare bits, so the
  // change does reach the decoded tag.
  flipped[31] = flipped[31] == u'A' ? u'B' : u'A';
  // The last two cases fail on form: 31 characters instead of 32, and a plus sign, which belongs
  // to ordinary base64 and not to the URL-safe kind.
  const Case cases[] = {
      {"made for this binding", reference(kBinding), true},
      {"made for another binding", reference("ZZZZEfGhIjKlMnOpQrStUvWxYz012345"), false},
      {"wrong tag", flipped, false},
      {"too short", reference(kBinding).left(31), false},
      {"not the alphabet", reference(kBinding).left(31) + u'+', false},
  };
  for (const Case& c : cases) EXPECT_EQ(PushClient::referenceMatches(kBinding, c.ref), c.belongs) << c.name;
}

TEST_F(PushClientTest, RecordOfAnotherUserIsRevoked) {
  // The record names user 99 while 7 is signed in, so its binding must not be reused.
  storeBound(99);
  make();
  lt::await(client->start());
  // The revocation may still be under way when start() returns, so the test waits for the request
  // and then for the confirmed result in the store.
  ASSERT_TRUE(lt::spinUntil([&] { return !requests("POST", "pellix/push/revoke").empty(); }));
  EXPECT_FALSE(client->bound());
  EXPECT_GE(host.count("clear"), 1u);
  const GateRequest revoke = requests("POST", "pellix/push/revoke").front();
  EXPECT_EQ(revoke.formOrder, (std::vector<QString>{"revoke"}));
  EXPECT_EQ(revoke.form.value("revoke"), PushClient::revocation(kBinding));
  ASSERT_TRUE(lt::spinUntil([&] { return store.record()["revoke"].empty(); }));
  // After the server's confirmation the binding and its fields are gone and the list of tokens to
  // revoke is empty. No registration for the present user follows by itself.
  EXPECT_EQ(store.record(), json::parse(R"({"revoke":[]})"));
  EXPECT_TRUE(requests("POST", "pellix/push/register").empty());
}

TEST_F(PushClientTest, UnconfirmedRevocationWaitsForTheNextConnection) {
  storeBound();
  make();
  // The request succeeds as such, but the result is "pending" and not "success", so the token may
  // not be dropped yet.
  answers.insert("POST pellix/push/revoke", ok({{"result", "pending"}}));
  lt::await(client->start());
  ASSERT_TRUE(client->bound());
  lt::await(client->disable());
  EXPECT_FALSE(client->bound());
  EXPECT_EQ(client->notice(), "Отзыв регистрации сохранён до следующего подключения к этому серверу.");
  // The binding is given up on this device at once; what remains is the token the server still has
  // to confirm.
  EXPECT_EQ(store.record(), json({{"revoke", {PushClient::revocation(kBinding).toStdString()}}}));

  // A later client for the same route and realm delivers it.
  client->dispose();
  client.reset();
  answers.insert("POST pellix/push/revoke", ok());
  // The new client shares the hub and the store, so the recorded token is all it has to go by. Two
  // requests in total: one from disable() and one from this start.
  client = std::make_unique<PushClient>(*hub, store, std::make_shared<ChannelPushHost>(bus.app()));
  client->setWaiter([this](std::chrono::milliseconds time) { return wait(time); });
  lt::await(client->start());
  ASSERT_TRUE(lt::spinUntil([&] { return store.record()["revoke"].empty(); }));
  EXPECT_EQ(requests("POST", "pellix/push/revoke").size(), 2u);
}

TEST_F(PushClientTest, CheckRegistersWithARisingSequence) {
  // Changes status alone. granted keeps "allowed", so asking the user will succeed.
  host.status[0].second = "unknown";
  make();
  lt::await(client->start());
  EXPECT_FALSE(client->bound());  // nothing registers without enable
  EXPECT_TRUE(requests("GET", "pellix/push/capabilities").empty());
  EXPECT_EQ(client->summary(), "Настроить пуш-уведомления");

  // With true the check may ask for the permission, and the host sees one request. The same call
  // goes on through capabilities and token to the registration.
  lt::await(client->check(true));
  EXPECT_EQ(host.count("request"), 1u);
  ASSERT_TRUE(client->registered()) << (client->notice() ? client->notice()->toStdString() : "");
  const auto regs = requests("POST", "pellix/push/register");
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].formOrder, (std::vector<QString>{"platform", "environment", "app", "binding", "seq", "token"}));
  EXPECT_EQ(regs[0].form.value("seq"), "1");
  EXPECT_EQ(regs[0].form.value("token"), "device-token-1");
  const QString binding = regs[0].form.value("binding");
  EXPECT_TRUE(PushClient::isValidId(binding));
  // The whole text: "$" alone would also take an id with a final line feed.
  EXPECT_FALSE(PushClient::isValidId(binding + "\n"));
  // The first registration of a new binding has sequence 1, and the record is stored with the
  // number that was sent.
  EXPECT_EQ(store.record(), json({{"binding", binding.toStdString()},
                                  {"seq", 1},
                                  {"user", kOwnId},
                                  {"pending", nullptr},
                                  {"revoke", json::array()}}));
  EXPECT_EQ(client->summary(), "Включены на этом устройстве");
  EXPECT_EQ(client->moduleStatus(), "Доступен");
  EXPECT_TRUE(client->supported());

  // Status does not follow a granted request in the fake, so the test sets it by hand before the
  // client asks again.
  host.status[0].second = "allowed";
  // Resuming keeps the binding and raises the sequence from 1 to 2. A new binding here would leave
  // the old one registered.
  lt::await(client->resume());
  const auto again = requests("POST", "pellix/push/register");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].form.value("binding"), binding);
  EXPECT_EQ(again[1].form.value("seq"), "2");

  // A new device token from the host registers again.
  host.channel.invokeMethod("rotated", engine::Value(), [](engine::Reply) {});
  ASSERT_TRUE(lt::spinUntil([&] { return requests("POST", "pellix/push/register").size() == 3; }));
  // The request is logged before its reply has been handled. Waiting for the client to be idle
  // keeps the next check() from meeting a registration still in progress.
  ASSERT_TRUE(lt::spinUntil([&] { return !client->busy(); }));
  EXPECT_EQ(requests("POST", "pellix/push/register").back().form.value("seq"), "3");

  // A lost permission gives the binding up.
  host.status[0].second = "blocked";
  // Without true the check does not ask the user. It finds the permission blocked, drops the
  // binding and sends the token derived from that same binding.
  lt::await(client->check());
  EXPECT_FALSE(client->bound());
  EXPECT_EQ(client->notice(), "Разрешите уведомления в настройках системы.");
  EXPECT_EQ(requests("POST", "pellix/push/revoke").back().form.value("revoke"), PushClient::revocation(binding));
}

TEST_F(PushClientTest, CheckStopsWhereTheBuildOrServerCannotDeliver) {
  // An empty capabilities field means the prepared reply is used; a value is the fault with which
  // that request fails. An empty notice means that no notice may be set at all. pushCalls counts
  // this case's requests alone.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> status;
    std::optional<Fault> capabilities;
    const char* module;
    std::optional<QString> notice;
    size_t pushCalls;
  };
  // The number of calls shows how far a check gets. 0: the host's reason ends it before the server
  // is asked. 1: capabilities were asked and no registration followed. The android status names no
  // environment or app, so there is nothing to match; the last one differs from the offered target
  // in its environment alone, and that is enough.
  const Case cases[] = {
      {"windows host without packaging",
       {{"platform", "windows"}, {"reason", "unpackaged"}},
       {},
       "Не проверен",
       "Для пуш-уведомлений в Windows установите версию Pellix в формате MSIX с поддержкой WNS.",
       0},
      {"windows service broken",
       {{"platform", "windows"}, {"reason", "elevated"}},
       {},
       "Не проверен",
       "Служба уведомлений Windows недоступна. Проверьте установку Pellix и запустите приложение без прав "
       "администратора.",
       0},
      {"no push module",
       {{"permission", "allowed"}, {"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}},
       Fault::rejected,
       "Модуль Pellix недоступен на этом сервере",
       std::nullopt,
       1},
      {"module unreachable",
       {{"permission", "allowed"}, {"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}},
       Fault::unavailable,
       "Нет связи",
       "Нет связи со службой уведомлений. Проверьте подключение и повторите.",
       1},
      {"build without a target",
       {{"platform", "android"}},
       {},
       "Доступен",
       "В этой сборке не настроена доставка через Google (FCM).",
       1},
      {"target not offered",
       {{"platform", "linux"}, {"environment", "sandbox"}, {"app", "dev.pellix"}},
       {},
       "Для этой сборки доставка не настроена",
       std::nullopt,
       1},
  };
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.status = c.status;
    // One client and one log serve all cases, so each case measures the growth.
    const size_t before = pushCalls();
    if (c.capabilities) {
      // A prepared answer can be nothing but JSON. To make the request fail, it is held open and
      // failed by hand; held is cleared afterwards so that the next case is answered again.
      held.insert("GET pellix/push/capabilities");
      auto w = lt::watch(client->check(true));
      ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("GET", "pellix/push/capabilities") != nullptr; }));
      FakeGate::fail(gate.openFor("GET", "pellix/push/capabilities"), *c.capabilities);
      ASSERT_TRUE(lt::spinUntil([&] { return w->done; }));
      held.clear();
    } else {
      lt::await(client->check(true));
    }
    EXPECT_EQ(client->moduleStatus(), c.module);
    EXPECT_EQ(client->notice(), c.notice);
    EXPECT_EQ(pushCalls() - before, c.pushCalls);
    EXPECT_FALSE(client->registered());
  }
}

TEST_F(PushClientTest, TakeKeepsOnlyReferencesOfThisInstallation) {
  storeBound();
  // Made for another binding, so it is taken from the host and dropped: nothing stays pending and
  // the open hook does not run.
  host.take = reference("ZZZZEfGhIjKlMnOpQrStUvWxYz012345").toStdString();
  make();
  lt::await(client->start());
  EXPECT_FALSE(client->pending());
  EXPECT_EQ(opened, 0);

  // A tap: the host says "opened", the client takes the reference.
  QString mine = reference(kBinding);
  // Set before "opened" is sent, because the client asks for the reference in response to that
  // call.
  host.take = mine.toStdString();
  bool answered = false;
  host.channel.invokeMethod("opened", engine::Value(), [&](engine::Reply r) { answered = r.ok(); });
  ASSERT_TRUE(lt::spinUntil([&] { return opened == 1; }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(client->pending(), mine);
  // The reference is also written to the record, so it is not held in memory alone.
  EXPECT_EQ(store.record()["pending"], mine.toStdString());

  // A passing failure keeps it for a retry; the message opens next time.
  held.insert("POST pellix/push/resolve");
  int retries = 0;
  ConversationPtr chat;
  qint64 at = 0;
  std::vector<QString> messages;
  PushClient::OpenCallbacks callbacks;
  callbacks.onChat = [&](ConversationPtr c, qint64 id) {
    chat = std::move(c);
    at = id;
  };
  callbacks.onRetry = [&] { ++retries; };
  callbacks.onMessage = [&](QString text) { messages.push_back(text); };
  auto first = lt::watch(client->open(callbacks));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "pellix/push/resolve") != nullptr; }));
  const GateRequest resolve = gate.openFor("POST", "pellix/push/resolve")->request;
  EXPECT_EQ(resolve.form.value("binding"), kBinding);
  EXPECT_EQ(resolve.form.value("notification_ref"), mine);
  // A second open while the first runs does nothing.
  lt::await(client->open(callbacks));
  // An unavailable server says nothing about the reference itself, so it stays pending and the
  // caller hears onRetry, not a final message.
  FakeGate::fail(gate.openFor("POST", "pellix/push/resolve"), Fault::unavailable);
  ASSERT_TRUE(lt::spinUntil([&] { return first->done; }));
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(client->pending(), mine);

  // A second tap while the first is being opened: opened right after it.
  auto again = lt::watch(client->open(callbacks));
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "pellix/push/resolve") != nullptr; }));
  // Another fill gives a second valid reference of the same binding, which takes the place of the
  // pending one while that is being resolved.
  const QString newer = reference(kBinding, 'n');
  host.take = newer.toStdString();
  host.channel.invokeMethod("opened", engine::Value(), [](engine::Reply) {});
  ASSERT_TRUE(lt::spinUntil([&] { return client->pending() == newer; }));
  EXPECT_EQ(opened, 2);
  // The reply belongs to the older reference. By now another one is pending, so message 101 must
  // not be opened on its account.
  FakeGate::answer(gate.openFor("POST", "pellix/push/resolve"), ok({{"message_id", 101}}));
  ASSERT_TRUE(lt::spinUntil([&] { return again->done; }));
  EXPECT_EQ(opened, 3);  // the newer one asks to be opened
  EXPECT_FALSE(chat);    // the superseded answer opened nothing
  EXPECT_EQ(client->pending(), newer);
  mine = newer;

  held.clear();
  answers.insert("POST pellix/push/resolve", ok({{"message_id", 101}}));
  lt::await(client->open(callbacks));
  ASSERT_TRUE(chat);
  EXPECT_EQ(at, 101);
  EXPECT_EQ(chat->destination->key(), "dm:9");
  // Compared as pointers: the chat handed to the caller is the hub's own conversation, not a
  // separate one built for the notification.
  EXPECT_EQ(chat, hub->history().conversations().value("dm:9"));
  const GateRequest fetch = requests("GET", "messages").back();
  // The resolved message id serves as the anchor, and nothing newer than it is asked for.
  EXPECT_EQ(fetch.query.value("anchor"), "101");
  EXPECT_EQ(fetch.query.value("num_after"), "0");
  EXPECT_FALSE(client->pending());
  EXPECT_TRUE(store.record()["pending"].is_null());

  // An expired reference shows the final text and is cleared.
  host.take = reference(kBinding, 'x').toStdString();
  host.channel.invokeMethod("opened", engine::Value(), [](engine::Reply) {});
  ASSERT_TRUE(lt::spinUntil([&] { return opened == 4; }));
  // An expired reference cannot succeed later, so unlike the unavailable server it ends in
  // onMessage and is removed. The list of messages holds this one text because the earlier failure
  // went to onRetry.
  answers.insert("POST pellix/push/resolve", json{{"result", "expired"}});
  lt::await(client->open(callbacks));
  EXPECT_EQ(messages, (std::vector<QString>{"Срок действия уведомления истёк."}));
  EXPECT_FALSE(client->pending());
}

TEST_F(PushClientTest, LogoutRevokesBeforeItCloses) {
  storeBound();
  make();
  lt::await(client->start());
  ASSERT_TRUE(client->bound());
  // Holding the reply shows that the revocation is sent while the session is still open, and that
  // signing out waits for it.
  held.insert("POST pellix/push/revoke");
  auto out = lt::watch(client->logout());
  ASSERT_TRUE(lt::spinUntil([&] { return gate.openFor("POST", "pellix/push/revoke") != nullptr; }));
  EXPECT_EQ(gate.openFor("POST", "pellix/push/revoke")->request.form.value("revoke"), PushClient::revocation(kBinding));
  // Nothing else starts meanwhile.
  lt::await(client->check(true));
  // The one request dates from start(). The check during sign-out has added none.
  EXPECT_EQ(requests("GET", "pellix/push/capabilities").size(), 1u);
  // The server does not answer: the time limit passes, the token stays recorded.
  for (auto& w : waits)
    if (!w->done) FakeGate::answer(w, json());
  ASSERT_TRUE(lt::spinUntil([&] { return out->done; }));
  EXPECT_TRUE(client->closed());
  EXPECT_FALSE(client->current());
  // Signing out goes through in any case, and the unconfirmed token stays in the store for a later
  // client to deliver.
  EXPECT_EQ(store.record(), json({{"revoke", {PushClient::revocation(kBinding).toStdString()}}}));
  EXPECT_GE(host.count("clear"), 1u);
}

TEST_F(PushClientTest, DefersCompletelyToDesktopAlerts) {
  // The host's side of the desktop channel. It reports a tray and no block, and answers "show"
  // with true, so that the alert below counts as shown. It is declared before the alerts and so
  // outlives them.
  struct FakeDesktop {
    explicit FakeDesktop(engine::Messenger& m) : channel(m, kDesktopChannel) {
      channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
        calls.push_back(call.method);
        if (call.method == "status")
          r->success(engine::Map{{"startup", false}, {"tray", true}, {"blocked", false}});
        else if (call.method == "show")
          r->success(true);
        else
          r->success();
      });
    }
    engine::MethodChannel channel;
    std::vector<std::string> calls;
  } desktop(bus.host());
  QTemporaryDir dir;
  // Settings live in a file in the temporary directory, so the test does not touch the user's own.
  QSettings prefs(dir.filePath("prefs.ini"), QSettings::IniFormat);
  const QString prefKey = DesktopAlerts::preferenceKey(RouteMode::direct, QUrl("https://chat.pellix.test"), kOwnId);
  // The preference is stored under route, server and user, and is set before the alerts that read
  // it are built.
  prefs.setValue(prefKey, true);
  auto alerts =
      std::make_unique<DesktopAlerts>(prefs, kOwnId, prefKey, std::make_shared<ChannelDesktopHost>(bus.app()));
  // Nobody is muted and there are no topic settings, so nothing here holds back an alert for the
  // private message below.
  alerts->initialize(
      {{"muted_users", json::array()}, {"subscriptions", json::array()}, {"user_topics", json::array()}});
  // A bound record gives the client something it would act on without the alerts. Zero reads then
  // mean that it was not even looked at.
  storeBound();
  make(alerts.get());

  // Each of these entry points has to leave the push side alone: no store access, no request below
  // pellix/push/ and no call to the push host.
  lt::await(client->start());
  lt::await(client->check(true));
  lt::await(client->resume());
  lt::await(client->test());
  lt::await(client->disable());
  EXPECT_EQ(store.reads, 0);
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(pushCalls(), 0u);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(client->summary(), "Личные сообщения и упоминания");

  // A click on a toast reaches the open hook and opens the message.
  alerts->events(
      json::array({{{"type", "message"}, {"id", 1}, {"flags", json::array()}, {"message", privateMessage(101)}}}));
  ASSERT_TRUE(lt::spinUntil([&] { return alerts->liveAlerts().size() == 1; }));
  // The token identifies the toast. The host sends it back with the click, and that is how the
  // alerts find the message.
  const QString tag = alerts->liveAlerts().front().token;
  desktop.channel.invokeMethod("opened", engine::Value(tag.toStdString()), [](engine::Reply) {});
  ASSERT_TRUE(lt::spinUntil([&] { return opened == 1; }));
  ConversationPtr chat;
  PushClient::OpenCallbacks callbacks;
  callbacks.onChat = [&](ConversationPtr c, qint64) { chat = std::move(c); };
  // The open goes through the same call as for a push notification, but no reference has to be
  // resolved, so the push count stays at zero.
  lt::await(client->open(callbacks));
  ASSERT_TRUE(chat);
  EXPECT_FALSE(alerts->pendingOpen());
  EXPECT_EQ(pushCalls(), 0u);

  // Signing out stops the alerts, and there is no registration to revoke, so the store stays
  // unread here as well.
  lt::await(client->logout());
  EXPECT_TRUE(alerts->stopped());
  EXPECT_EQ(store.reads, 0);
  EXPECT_TRUE(host.calls.empty());
  // Client and hub are members, but the alerts are a local of this test. TearDown runs after the
  // locals are destroyed and would come too late, so both are released here.
  client->dispose();
  client.reset();
  // The hub holds the alerts; it goes first.
  lt::await(hub->stop());
  hub.reset();
}

}  // namespace

PELLIX_QT_TEST_MAIN
