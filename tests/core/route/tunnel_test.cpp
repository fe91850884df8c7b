// The tunnel session over a scripted library: single-flight opens, the
// cool-down, retirement on broken requests, profile changes with rollback,
// stop, and the file operations.
#include "core/awg_tunnel.h"

#include "core/profile_store.h"
#include "route_fakes.h"
#include "run_task.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using Json = nlohmann::json;
using testing::ManualClock;
using testing::MemoryStore;
using testing::runTask;
using testing::ScriptedAwg;
using testing::thrownBy;

// It ends without a slash, since the tests build each request address by appending a path that
// starts with one.
const QUrl kOrigin(QStringLiteral("https://chat.example.org"));
// The two texts must differ: the fixture looks up the reply to an "open" by the whole profile
// text, so equal texts would share one scripted outcome.
const QString kProfile = QStringLiteral("[Interface]\nPrivateKey = old\n");
const QString kNewProfile = QStringLiteral("[Interface]\nPrivateKey = new\n");

// The nested braces become JSON objects because each inner list is a pair that starts with a
// string; a single pair such as realm_url still needs its double braces to be an object inside
// "body".
const Json kOpened = {{"status", 200}, {"body", {{"realm_url", "https://chat.example.org"}}}};
const Json kSuccess = {{"status", 200}, {"body", {{"result", "success"}, {"msg", ""}}}};

// Gives each test its own store, hand-moved clock, scripted library and tunnel over them. No
// profile is stored and nothing is opened at the start, so a test calls storeProfile() and then
// ensureReady() when it needs an open tunnel.
class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    native = std::make_shared<ScriptedAwg>();
    // The reply is worked out from the fixture's members when the scripted delay is over, not when
    // the call is made. A test can therefore change sendReply or openReplies between requests
    // without setting a new function.
    native->answer = [this](const Json& r) { return reply(r); };
    tunnel = AwgTunnel::create(kOrigin, store, native, clock.clock());
    // Counts emissions of changed; tests set the counter to zero just before the step whose
    // notifications they check.
    QObject::connect(tunnel.get(), &AwgTunnel::changed, [this] { ++notified; });
  }

  // The library's default answers; tests override `sendReply` and `openReply`.
  Json reply(const Json& r) {
    const std::string op = r.value("op", "");
    // An "open" is answered by its profile text, and a profile without an entry opens
    // successfully. The count() check comes first because operator[] alone would insert a null
    // reply for an unknown profile.
    if (op == "open") return openReplies.count(r.value("profile", "")) ? openReplies[r.value("profile", "")] : kOpened;
    if (op == "send") return sendReply;
    if (op == "inspect") return inspectReply;
    if (op == "upload") return uploadReply;
    // The same figure for each poll, so the upload test knows exactly what its progress callback
    // must receive.
    if (op == "uploadProgress") return Json{{"status", 200}, {"body", {{"sent", 4096}}}};
    // Operations without a scripted reply, such as "close" and "cancelFile", get an empty object,
    // which carries no error.
    return Json::object();
  }

  // Writes past the tunnel, straight into the store, with the manual clock's current time as the
  // time of verification. The tunnel learns of the record only when it reads the store itself.
  void storeProfile(const QString& profile = kProfile, const QString& name = QStringLiteral("home.conf")) {
    runTask(ProfileStore(kOrigin, store).write(profile, name, clock.now));
  }

  // Reads through a new ProfileStore, so the result shows what is really in the store and not what
  // the tunnel remembers.
  std::optional<ProfileRecord> stored() { return runTask(ProfileStore(kOrigin, store).read()); }

  // Sends without opening first; the test must have called ensureReady() already. gateGet() is the
  // variant that opens when needed.
  QCoro::Task<Json> get(const QString& path) {
    return tunnel->send(QUrl(kOrigin.toString() + path), QStringLiteral("GET"), std::nullopt,
                        QStringLiteral("Basic a2V5"));
  }

  // A request as the route gate makes it: ready first, then the send.
  static QCoro::Task<Json> gateGet(std::shared_ptr<AwgTunnel> tunnel, QString path) {
    // The function is static and takes its arguments by value, so the suspended coroutine owns its
    // tunnel pointer and path and doesn't depend on the fixture or the caller's temporaries during
    // this wait.
    co_await tunnel->ensureReady();
    co_return co_await tunnel->send(QUrl(kOrigin.toString() + path), QStringLiteral("GET"), std::nullopt, std::nullopt);
  }

  // The store and the clock are declared before the tunnel so that they are destroyed after it:
  // the tunnel's time function reads `now` through a pointer to this clock.
  MemoryStore store;
  ManualClock clock;
  // Shared with the tunnel, so a test can change delays and replies while it runs and read the
  // recorded requests afterwards.
  std::shared_ptr<ScriptedAwg> native;
  std::shared_ptr<AwgTunnel> tunnel;
  int notified = 0;
  std::map<std::string, Json> openReplies;
  Json sendReply = kSuccess;
  Json inspectReply = Json::object();
  Json uploadReply = {{"status", 200}, {"body", {{"result", "success"}, {"uri", "/user_uploads/1/ab/f.txt"}}}};
};

TEST_F(Tunnel, ConcurrentRequestsShareOneOpen) {
  storeProfile();
  // A QCoro task starts at once and runs to its first suspension. Both requests are therefore
  // under way before runTask() lets the event loop deliver any reply, and the second finds the
  // first one's open still pending.
  auto a = gateGet(tunnel, QStringLiteral("/api/v1/users/me"));
  auto b = gateGet(tunnel, QStringLiteral("/api/v1/users/me"));
  EXPECT_EQ(runTask(std::move(a))["result"], "success");
  EXPECT_EQ(runTask(std::move(b))["result"], "success");
  EXPECT_EQ(native->count("open"), 1);
  EXPECT_TRUE(tunnel->verified());
  EXPECT_EQ(tunnel->profileName(), QStringLiteral("home.conf"));
  EXPECT_EQ(tunnel->verifiedAt(), clock.now);

  const Json open = native->last("open");
  EXPECT_EQ(open["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(open["origin"], "https://chat.example.org");
  EXPECT_EQ(open["profile"], kProfile.toStdString());
  EXPECT_FALSE(open.contains("ca"));
  const Json send = native->last("send");
  // The id made for the open is what ties later requests to that tunnel.
  EXPECT_EQ(send["id"], open["id"]);
  EXPECT_EQ(send["url"], "https://chat.example.org/api/v1/users/me");
  EXPECT_EQ(send["method"], "GET");
  // Absent optionals must leave their member out altogether; a null member would make contains()
  // true.
  EXPECT_FALSE(send.contains("form"));
  EXPECT_FALSE(send.contains("authorization"));
}

TEST_F(Tunnel, NoStoredProfileNeedsVpn) {
  // The missing profile is noticed before the library is asked, and the fault is also kept for
  // lastFault().
  EXPECT_EQ(thrownBy<Fault>(tunnel->ensureReady()), Fault::vpnRequired);
  EXPECT_EQ(native->count("open"), 0);
  EXPECT_EQ(tunnel->lastFault(), Fault::vpnRequired);
}

TEST_F(Tunnel, FailedOpenKeepsTwoAttemptsAndCoolsDown) {
  storeProfile();
  openReplies[kProfile.toStdString()] = Json::parse(R"({"error":"handshake","attempts":[
      {"family":4,"sent":3,"received":0,"issue":"io"},{"family":6,"sent":2,"received":0},
      {"family":4,"sent":1,"received":0}]})");
  EXPECT_EQ(thrownBy<Fault>(tunnel->ensureReady()), Fault::handshake);
  // The reply lists three attempts, but decoding looks only at the first two, so the third is
  // gone. The second carries no "issue" and compares equal to an empty one.
  EXPECT_EQ(tunnel->attempts(), (std::vector<GatewayAttempt>{{4, 3, 0, QStringLiteral("io")}, {6, 2, 0, {}}}));
  EXPECT_EQ(tunnel->lastFault(), Fault::handshake);
  EXPECT_GT(notified, 0);

  // Within 4 seconds: the same failure at once, without the library.
  clock.now = clock.now.addMSecs(3999);
  EXPECT_EQ(thrownBy<Fault>(tunnel->ensureReady()), Fault::handshake);
  EXPECT_EQ(native->count("open"), 1);

  // After them: a new open, which now works.
  openReplies.clear();
  // 3999 + 1 makes exactly 4000 ms since the failure, so the cool-down is already over at the
  // limit itself. Only the manual clock moves; the test doesn't wait.
  clock.now = clock.now.addMSecs(1);
  runTask(tunnel->ensureReady());
  EXPECT_EQ(native->count("open"), 2);
  EXPECT_TRUE(tunnel->verified());
  EXPECT_FALSE(tunnel->lastFault());
}

TEST_F(Tunnel, OpenFailureThatIsNoFaultIsUnavailable) {
  storeProfile();
  native->answer = [](const Json& r) -> Json {
    // Thrown out of the library call itself instead of being decoded from a reply. The tunnel has
    // to turn such a foreign exception into a Fault, because its callers catch that type.
    if (r["op"] == "open") throw AwgBindingError("no library");
    return Json::object();
  };
  EXPECT_EQ(thrownBy<Fault>(tunnel->ensureReady()), Fault::unavailable);
  EXPECT_EQ(tunnel->lastFault(), Fault::unavailable);
}

TEST_F(Tunnel, BrokenRequestsRetireAndRefusalsDoNot) {
  storeProfile();
  runTask(tunnel->ensureReady());
  const std::string firstId = native->last("open")["id"];

  // Refusals and avatar or push failures keep the tunnel.
  struct Keep {
    const char* path;
    Json reply;
    Fault fault;
  };
  // The fault depends on path and error code as well as status: a 400 means `queue` only with
  // BAD_EVENT_QUEUE_ID and `rejected` with the other code, and a 502 for an avatar is `rejected`,
  // while further down the same status on users/me retires the tunnel.
  const std::vector<Keep> keeps = {
      {"/api/v1/users/me", {{"status", 429}}, Fault::rate},
      {"/api/v1/users/me", {{"status", 401}}, Fault::login},
      {"/api/v1/messages",
       {{"status", 400}, {"body", {{"result", "error"}, {"code", "BAD_REQUEST"}}}},
       Fault::rejected},
      {"/api/v1/events",
       {{"status", 400}, {"body", {{"result", "error"}, {"code", "BAD_EVENT_QUEUE_ID"}}}},
       Fault::queue},
      {"/user_avatars/2/avatar.png", {{"status", 502}}, Fault::rejected},
      {"/api/v1/pellix/push/status", {{"status", 503}}, Fault::unavailable},
  };
  // All cases run on one open tunnel, so verified() is checked after each of them and the trace
  // names the path that lost it.
  for (const Keep& k : keeps) {
    SCOPED_TRACE(k.path);
    sendReply = k.reply;
    EXPECT_EQ(thrownBy<Fault>(get(QString::fromLatin1(k.path))), k.fault);
    EXPECT_TRUE(tunnel->verified());
  }
  EXPECT_EQ(native->count("close"), 0);

  // A server error retires it: "close" with its id, the next request opens anew.
  sendReply = {{"status", 502}};
  const quint64 before = tunnel->generation();
  // Cleared after the open and the refusals, so the count of 1 below belongs to the retirement
  // alone.
  notified = 0;
  EXPECT_EQ(thrownBy<Fault>(get(QStringLiteral("/api/v1/users/me"))), Fault::unavailable);
  EXPECT_FALSE(tunnel->verified());
  EXPECT_EQ(tunnel->lastFault(), Fault::unavailable);
  EXPECT_GT(tunnel->generation(), before);
  EXPECT_EQ(native->last("close")["id"], firstId);
  EXPECT_EQ(notified, 1);

  sendReply = kSuccess;
  // Goes through gateGet() because the retired tunnel needs ensureReady() before it can send; the
  // new open must get a new id, and the send must use that one.
  runTask(gateGet(tunnel, QStringLiteral("/api/v1/users/me")));
  EXPECT_EQ(native->count("open"), 2);
  EXPECT_NE(native->last("open")["id"], firstId);
  EXPECT_EQ(native->last("send")["id"], native->last("open")["id"]);

  // A library error word retires it too.
  sendReply = {{"error", "tunnelServer"}};
  EXPECT_EQ(thrownBy<Fault>(get(QStringLiteral("/api/v1/users/me"))), Fault::tunnelServer);
  EXPECT_FALSE(tunnel->verified());
}

TEST_F(Tunnel, RequestsOutsideTheRealmNeedVpn) {
  // The tunnel is opened first so that the refusals can only come from the addresses: a foreign
  // host, user info in the address, and a fragment. No "send" may reach the library.
  storeProfile();
  runTask(tunnel->ensureReady());
  for (const char* address :
       {"https://other.example.org/api/v1/users/me", "https://u:p@chat.example.org/api/v1/users/me",
        "https://chat.example.org/api/v1/users/me#x"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(thrownBy<Fault>(
                  tunnel->send(QUrl(QString::fromLatin1(address)), QStringLiteral("GET"), std::nullopt, std::nullopt)),
              Fault::vpnRequired);
  }
  EXPECT_EQ(native->count("send"), 0);
}

TEST_F(Tunnel, FormsAndMethods) {
  storeProfile();
  runTask(tunnel->ensureReady());
  // A form turns the request into a POST, with the fields as one JSON object of names and values;
  // the Cyrillic content must arrive as the same UTF-8 text.
  runTask(tunnel->exchange(
      QUrl(kOrigin.toString() + "/api/v1/messages"),
      Form{{QStringLiteral("type"), QStringLiteral("stream")}, {QStringLiteral("content"), QStringLiteral("привет")}},
      QStringLiteral("Basic a2V5")));
  Json sent = native->last("send");
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["form"], Json({{"type", "stream"}, {"content", "привет"}}));
  EXPECT_EQ(sent["authorization"], "Basic a2V5");
  runTask(tunnel->remove(QUrl(kOrigin.toString() + "/api/v1/events"), std::nullopt, std::nullopt));
  EXPECT_EQ(native->last("send")["method"], "DELETE");
}

TEST_F(Tunnel, StopDuringARequest) {
  storeProfile();
  runTask(tunnel->ensureReady());
  // Holds the reply back for 200 ms so that stop() comes while the request is still in the
  // library. The request must end in vpnRequired even though the scripted reply is a success.
  native->delayMs["send"] = 200;
  auto running = get(QStringLiteral("/api/v1/users/me"));
  notified = 0;
  runTask(tunnel->stop());
  EXPECT_EQ(thrownBy<Fault>(std::move(running)), Fault::vpnRequired);
  EXPECT_EQ(native->count("close"), 1);
  EXPECT_TRUE(tunnel->stopped());
  EXPECT_FALSE(tunnel->verified());
  EXPECT_EQ(thrownBy<Fault>(tunnel->ensureReady()), Fault::vpnRequired);
  EXPECT_EQ(thrownBy<Fault>(tunnel->check()), Fault::vpnRequired);
  runTask(tunnel->stop());  // once only
  EXPECT_EQ(native->count("close"), 1);
  // The counter was cleared before the first stop(), so neither stop nor the refused calls after
  // it may emit changed.
  EXPECT_EQ(notified, 0);
}

TEST_F(Tunnel, ReplaceRejectedByInspectChangesNothing) {
  storeProfile();
  runTask(tunnel->ensureReady());
  // Inspection comes before anything is touched, so a refusal leaves the old tunnel open: still
  // one open, no close, and the old record in the store.
  inspectReply = {{"error", "unsupported"}};
  EXPECT_EQ(thrownBy<Fault>(tunnel->replace(kNewProfile, QStringLiteral("plain.conf"))), Fault::unsupported);
  EXPECT_TRUE(tunnel->verified());
  EXPECT_EQ(native->count("close"), 0);
  EXPECT_EQ(native->count("open"), 1);
  EXPECT_EQ(stored()->profile, kProfile);
  EXPECT_EQ(native->last("inspect"),
            Json({{"op", "inspect"}, {"origin", "https://chat.example.org"}, {"profile", kNewProfile.toStdString()}}));
}

TEST_F(Tunnel, ReplaceStoresTheNewProfile) {
  storeProfile();
  runTask(tunnel->ensureReady());
  // Moves time on so that verifiedAt() can only match if replace() takes a new time; the first
  // open's time would be 60 seconds too early.
  clock.now = clock.now.addSecs(60);
  runTask(tunnel->replace(kNewProfile, QStringLiteral("new.conf")));
  EXPECT_TRUE(tunnel->verified());
  EXPECT_EQ(tunnel->profileName(), QStringLiteral("new.conf"));
  EXPECT_EQ(tunnel->verifiedAt(), clock.now);
  EXPECT_EQ(stored()->profile, kNewProfile);
  EXPECT_EQ(stored()->name, QStringLiteral("new.conf"));
  EXPECT_EQ(native->count("close"), 1);  // the old tunnel
}

TEST_F(Tunnel, ReplaceLeavesTheCallersTextsAlone) {
  // Texts on the heap, as a picked file gives them (a literal has no count
  // to get wrong): after replace, in success and in failure, the caller's
  // copies are whole, and nobody else holds the profile.
  storeProfile();
  runTask(tunnel->ensureReady());
  QString profile = QString::fromUtf8("[Interface]\nPrivateKey = picked\n");
  QString name = QString::fromUtf8("picked.conf");
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed open" : "stored");
    // The entry is rewritten in each round under the same profile text, first as a success and
    // then as a failure.
    openReplies[profile.toStdString()] = fails ? Json{{"error", "handshake"}} : kOpened;
    try {
      runTask(tunnel->replace(profile, name));
    } catch (Fault) {
    }
    QCoreApplication::processEvents();  // finished frames are gone
    // isDetached() holds only while no other QString shares the buffer, so a copy left in an
    // unfinished frame would show here. The requests recorded by the scripted library hold
    // std::string copies and don't count.
    EXPECT_TRUE(profile.isDetached());
    EXPECT_EQ(profile, QStringLiteral("[Interface]\nPrivateKey = picked\n"));
    EXPECT_EQ(name, QStringLiteral("picked.conf"));
  }
}

TEST_F(Tunnel, ReplaceWhoseStoreWriteFailsRollsBack) {
  storeProfile();
  runTask(tunnel->ensureReady());
  const auto oldVerified = stored()->verified;
  // Set after the first profile is stored, and for one write only: storing the new profile fails,
  // while writing the old record back succeeds.
  store.failWrites = 1;
  EXPECT_EQ(thrownBy<Fault>(tunnel->replace(kNewProfile, QStringLiteral("new.conf"))), Fault::storage);

  // The old record is written back and the old profile is open again.
  const auto record = stored();
  EXPECT_EQ(record->profile, kProfile);
  EXPECT_EQ(record->name, QStringLiteral("home.conf"));
  EXPECT_EQ(record->verified, oldVerified);
  EXPECT_TRUE(tunnel->verified());
  EXPECT_EQ(tunnel->profileName(), QStringLiteral("home.conf"));
  // The reason for the rollback stays visible although the old profile has opened successfully
  // since.
  EXPECT_EQ(tunnel->lastFault(), Fault::storage);
  EXPECT_FALSE(tunnel->changing());

  // Opens: old, new (closed again after the failed write), old once more.
  std::vector<std::string> opened;
  for (const Json& r : native->requests) {
    if (r["op"] == "open") opened.push_back(r["profile"]);
  }
  EXPECT_EQ(opened,
            (std::vector<std::string>{kProfile.toStdString(), kNewProfile.toStdString(), kProfile.toStdString()}));
  // One close for the old tunnel when the change began and one for the new tunnel after its
  // profile couldn't be stored.
  EXPECT_EQ(native->count("close"), 2);
}

TEST_F(Tunnel, ReplaceWhoseOpenFailsReopensTheOldWithoutItsAttempts) {
  storeProfile();
  runTask(tunnel->ensureReady());
  openReplies[kNewProfile.toStdString()] =
      Json::parse(R"({"error":"handshake","attempts":[{"family":4,"sent":3,"received":0}]})");
  EXPECT_EQ(thrownBy<Fault>(tunnel->replace(kNewProfile, QStringLiteral("new.conf"))), Fault::handshake);
  EXPECT_EQ(tunnel->attempts().size(), 1u);  // the new profile's diagnosis stays for the page
  EXPECT_TRUE(tunnel->verified());
  EXPECT_EQ(stored()->profile, kProfile);
  // The one write is storeProfile() above. MemoryStore counts a write before it can fail, so even
  // a failed attempt to store the new profile would show.
  EXPECT_EQ(store.writes, 1);  // no write-back: nothing was overwritten
}

TEST_F(Tunnel, CheckEndsTheCoolDownAndRemoveForgets) {
  storeProfile();
  openReplies[kProfile.toStdString()] = {{"error", "endpoint"}};
  EXPECT_EQ(thrownBy<Fault>(tunnel->ensureReady()), Fault::endpoint);
  openReplies.clear();
  notified = 0;
  // The clock hasn't moved since the failed open, so this succeeds only because check() doesn't
  // wait for the cool-down to pass.
  runTask(tunnel->check());
  EXPECT_TRUE(tunnel->verified());
  EXPECT_FALSE(tunnel->retryNotBefore());
  EXPECT_EQ(notified, 2);  // change started, change ended

  runTask(tunnel->removeProfile());
  EXPECT_FALSE(tunnel->verified());
  EXPECT_FALSE(tunnel->profileName());
  EXPECT_FALSE(tunnel->verifiedAt());
  EXPECT_FALSE(stored());
  EXPECT_EQ(thrownBy<Fault>(tunnel->check()), Fault::vpnRequired);
  EXPECT_EQ(tunnel->lastFault(), Fault::vpnRequired);
}

TEST_F(Tunnel, LoadReadsNameAndTime) {
  storeProfile(kProfile, QStringLiteral("work.conf"));
  runTask(tunnel->load());
  EXPECT_EQ(tunnel->profileName(), QStringLiteral("work.conf"));
  EXPECT_EQ(tunnel->verifiedAt(), clock.now);
  // Loading fills in the name and time from the record but opens nothing; a known time of
  // verification doesn't mean that the tunnel is open now.
  EXPECT_FALSE(tunnel->verified());
  // Each store operation now throws SecureStoreError, which must reach the caller as
  // Fault::storage.
  store.failing = true;
  EXPECT_EQ(thrownBy<Fault>(tunnel->load()), Fault::storage);
}

TEST_F(Tunnel, Downloads) {
  const QUrl file(kOrigin.toString() + "/user_uploads/2/ab/cd/photo.png");
  EXPECT_EQ(thrownBy<Fault>(tunnel->download(file, QStringLiteral("Basic a2V5"), 100, nullptr)), Fault::vpnRequired);
  storeProfile();
  runTask(tunnel->ensureReady());
  // The tunnel is open by now, so this refusal is about the address: an API path isn't accepted as
  // a file.
  EXPECT_EQ(thrownBy<Fault>(tunnel->download(QUrl(kOrigin.toString() + "/api/v1/users/me"), QString(), 100, nullptr)),
            Fault::vpnRequired);

  // Without this function the scripted library answers a download with FileIssue::offline.
  native->file = [](const Json&) { return FileResult{QByteArray("png"), QStringLiteral("image/png")}; };
  const FileResult got = runTask(tunnel->download(file, QStringLiteral("Basic a2V5"), 100, nullptr));
  EXPECT_EQ(got.bytes, QByteArray("png"));
  const Json request = native->last("download");
  EXPECT_EQ(request["id"], native->last("open")["id"]);
  EXPECT_EQ(request["token"].get<std::string>().size(), 24u);
  EXPECT_EQ(request["url"], file.toString().toStdString());
  EXPECT_EQ(request["limit"], 100);

  // Cancelling sends "cancelFile" with the same token and ends in cancelled.
  native->delayMs["download"] = 100;
  auto transfer = std::make_shared<Transfer>();
  auto running = tunnel->download(file, QStringLiteral("Basic a2V5"), 100, transfer);
  // Fires only once thrownBy() runs the event loop, at about 20 ms of the 100 ms download, so the
  // cancellation meets a transfer that is still running.
  QTimer::singleShot(20, [transfer] { transfer->cancel(); });
  EXPECT_EQ(thrownBy<FileIssue>(std::move(running)), FileIssue::cancelled);
  EXPECT_EQ(native->last("cancelFile")["token"], native->last("download")["token"]);
}

TEST_F(Tunnel, UploadPollsProgress) {
  storeProfile();
  runTask(tunnel->ensureReady());
  // Long enough for the two or more polls expected below while the upload is pending.
  native->delayMs["upload"] = 700;
  std::vector<qint64> progress;
  const Json answer = runTask(tunnel->upload(PickedFile{QStringLiteral("f.txt"), QStringLiteral("/tmp/f.txt"), 8192},
                                             QStringLiteral("Basic a2V5"), std::make_shared<Transfer>(),
                                             [&](qint64 sent) { progress.push_back(sent); }));
  // The answer is the reply's "body" alone, without the status around it.
  EXPECT_EQ(answer["uri"], "/user_uploads/1/ab/f.txt");
  EXPECT_GE(native->count("uploadProgress"), 2);
  EXPECT_FALSE(progress.empty());
  for (qint64 p : progress) EXPECT_EQ(p, 4096);
  const Json up = native->last("upload");
  EXPECT_EQ(up["path"], "/tmp/f.txt");
  EXPECT_EQ(up["name"], "f.txt");
  // The limit sent is the size of the picked file, 8192 here.
  EXPECT_EQ(up["limit"], 8192);
  EXPECT_EQ(native->last("uploadProgress")["token"], up["token"]);

  // No poll after the end.
  const int polls = native->count("uploadProgress");
  testing::spin(std::chrono::milliseconds(400));
  EXPECT_EQ(native->count("uploadProgress"), polls);

  // A refused upload ends in a FileIssue and not in a Fault. This call also passes no transfer and
  // an empty progress function, which upload() must accept.
  uploadReply = {{"status", 413}};
  EXPECT_EQ(thrownBy<FileIssue>(tunnel->upload(PickedFile{QStringLiteral("f.txt"), QStringLiteral("/tmp/f.txt"), 1},
                                               QString(), nullptr, {})),
            FileIssue::large);
}

TEST(TunnelTarget, CanonicalAddressesOnly) {
  // Only a bare https origin passes. A port is allowed, while an empty address, a path or plain
  // http is refused.
  EXPECT_TRUE(vpnTarget(QUrl(QStringLiteral("https://chat.example.org"))));
  EXPECT_TRUE(vpnTarget(QUrl(QStringLiteral("https://chat.example.org:8443"))));
  EXPECT_FALSE(vpnTarget(QUrl()));
  EXPECT_FALSE(vpnTarget(QUrl(QStringLiteral("https://chat.example.org/path"))));
  EXPECT_FALSE(vpnTarget(QUrl(QStringLiteral("http://chat.example.org"))));
}

}  // namespace
}  // namespace pellix
