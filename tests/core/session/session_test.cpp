// The session's rules against a scripted route: what is sent, what is
// refused before sending, and how late answers become `stale`.
#include "core/session.h"

#include "fake_gate.h"
#include "run_task.h"

#include <gtest/gtest.h>

namespace pellix {
namespace {

using lt::FakeGate;
using lt::GateRequest;
using nlohmann::json;
using testing::runTask;
using testing::thrownBy;
using namespace std::chrono_literals;

// Must stay without a trailing slash: `discover` refuses an origin that has any path, even `/`.
const QUrl kOrigin(QStringLiteral("https://chat.example.org"));
// Differs in case from the address the scripted server returns, so a test can tell which of the
// two ends up in the credential.
const QString kEmail = QStringLiteral("Iago@Example.org");

// The `realm_url` ends in a slash while `kOrigin` does not. The server's address still has to
// count as the same origin, although `discover` would refuse that form as its own argument.
json settings() {
  return {{"result", "success"},
          {"realm_url", "https://chat.example.org/"},
          {"email_auth_enabled", true},
          {"authentication_methods", {{"password", true}}}};
}

// A small realm: settings, one user with a key, any other path succeeds.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The responder reads the fixture's fields anew for each request. Changing `serverSettings`,
    // `me` or `fail` between two calls therefore changes the next answer, without a new responder.
    gate.setResponder([this](const GateRequest& s) { return answer(s); });
    session = std::make_unique<ZulipSession>(gate.gate());
  }

  json answer(const GateRequest& s) {
    const QString path = s.address.path();
    if (path == u"/api/v1/server_settings") return serverSettings;
    if (path == u"/api/v1/fetch_api_key") {
      // Reads the password by position, so the form must keep the name first and the password
      // second.
      if (s.body->at(1).second != u"secret") throw Fault::login;
      return {{"result", "success"}, {"email", "iago@example.org"}, {"api_key", "KEY"}};
    }
    if (path == u"/api/v1/users/me") {
      // The credential must be built from the e-mail returned with the key. One built from
      // `kEmail` as typed would not match and would fail here as `login`.
      if (s.authorization != basicAuthorization(QStringLiteral("iago@example.org"), QStringLiteral("KEY"))) {
        throw Fault::login;
      }
      return me;
    }
    // Placed after the three paths used for signing in, so `fail` does not affect `signIn()`. A
    // test may leave it set and sign in again.
    if (fail) throw *fail;
    return {{"result", "success"}, {"path", path.toStdString()}};
  }

  // Leaves a signed-in session and an empty log, so that a test counts its own requests only. It
  // calls `discover` first because signing in without a realm fails.
  void signIn() {
    runTask(session->discover(kOrigin, RouteMode::direct));
    runTask(session->signIn(kEmail, QStringLiteral("secret")));
    gate.clearLog();
  }

  json serverSettings = settings();
  json me = {{"result", "success"}, {"user_id", 8}, {"full_name", "Яго"}, {"avatar_url", "/user_avatars/2/8.png"}};
  // While set, it is thrown for any path that `answer` does not handle by name.
  std::optional<Fault> fail;
  FakeGate gate{FakeGate::SignIn::byResponder};
  // Declared after `gate` and therefore destroyed before it, so the gate outlives the session that
  // was built on it.
  std::unique_ptr<ZulipSession> session;
};

TEST_F(SessionTest, DiscoverChecksOriginAndAnswer) {
  // An origin with a path is refused before any request.
  EXPECT_EQ(thrownBy<Fault>(session->discover(QUrl(QStringLiteral("https://chat.example.org/x")), RouteMode::direct)),
            Fault::malformed);
  // A lone slash is already a path, so this is refused just like `/x`.
  EXPECT_EQ(thrownBy<Fault>(session->discover(QUrl(QStringLiteral("https://chat.example.org/")), RouteMode::direct)),
            Fault::malformed);
  EXPECT_TRUE(gate.log().empty());

  struct Case {
    const char* what;
    json change;
    std::optional<Fault> fault;
    bool password;
  };
  // `change` is applied to the normal settings as a merge patch. A null removes the key, which is
  // how the row without `realm_url` works, and a nested object replaces just the keys it names.
  // `password` matters only in rows without a fault.
  const Case cases[] = {
      {"plain", json::object(), std::nullopt, true},
      {"other port", {{"realm_url", "https://chat.example.org:8443"}}, Fault::realmMismatch, false},
      {"other host", {{"realm_url", "https://example.org"}}, Fault::realmMismatch, false},
      {"http", {{"realm_url", "http://chat.example.org"}}, Fault::realmMismatch, false},
      {"no realm_url", {{"realm_url", nullptr}}, Fault::realmMismatch, false},
      {"incompatible", {{"is_incompatible", true}}, Fault::unavailable, false},
      {"no email auth", {{"email_auth_enabled", false}}, std::nullopt, false},
      {"no password method", {{"authentication_methods", {{"password", false}}}}, std::nullopt, false},
      {"methods not an object", {{"authentication_methods", json::array()}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting again from fresh settings keeps one row's change from leaking into the next.
    serverSettings = settings();
    serverSettings.merge_patch(c.change);
    if (c.fault) {
      EXPECT_EQ(thrownBy<Fault>(session->discover(kOrigin, RouteMode::direct)), c.fault);
      // The first row succeeded and left a realm behind, so this also shows that a failed
      // `discover` drops the realm found earlier.
      EXPECT_FALSE(session->realm().has_value());
    } else {
      const Realm realm = runTask(session->discover(kOrigin, RouteMode::direct));
      EXPECT_EQ(realm.origin, kOrigin);
      // Password sign-in needs both the general e-mail switch and the password method. Missing
      // either turns it off without making discovery fail, even when the methods are not an
      // object.
      EXPECT_EQ(realm.passwordLogin, c.password);
    }
  }
  // The mode is set before the request: this gate has no tunnel.
  EXPECT_EQ(thrownBy<Fault>(session->discover(kOrigin, RouteMode::amnezia)), Fault::vpnRequired);
  // The failed call still leaves its mode in place, so the mode does not go back to the previous
  // one.
  EXPECT_EQ(session->mode(), RouteMode::amnezia);
}

TEST_F(SessionTest, SignInUsesTheReturnedEmail) {
  runTask(session->discover(kOrigin, RouteMode::direct));
  const quint64 before = session->generation();
  EXPECT_EQ(runTask(session->signIn(kEmail, QStringLiteral("secret"))), 8);
  // A sign-in has to move the generation on, since that is what marks work begun before it as out
  // of date.
  EXPECT_GT(session->generation(), before);
  EXPECT_TRUE(session->signedIn());
  EXPECT_EQ(session->fullName(), QStringLiteral("Яго"));
  EXPECT_EQ(session->avatarUrl(), QStringLiteral("/user_avatars/2/8.png"));

  // In order: the settings, the key and the user's own record. The first comes from `discover`,
  // the other two from `signIn`.
  ASSERT_EQ(gate.log().size(), 3u);
  const GateRequest& fetch = gate.log()[1];
  EXPECT_EQ(fetch.method, QStringLiteral("POST"));
  // There is no credential yet when the key is fetched. The typed e-mail goes out unchanged in the
  // form.
  EXPECT_FALSE(fetch.authorization.has_value());
  ASSERT_TRUE(fetch.body.has_value());
  EXPECT_EQ(*fetch.body,
            (Form{{QStringLiteral("username"), kEmail}, {QStringLiteral("password"), QStringLiteral("secret")}}));
  EXPECT_EQ(gate.log()[2].authorization, QStringLiteral("Basic aWFnb0BleGFtcGxlLm9yZzpLRVk="));
}

TEST_F(SessionTest, SignInFailures) {
  // No realm, and a realm without password sign-in: nothing is sent.
  EXPECT_EQ(thrownBy<Fault>(session->signIn(kEmail, QStringLiteral("secret"))), Fault::login);
  // Discovery still succeeds with this setting, but the realm then has no password sign-in.
  serverSettings["email_auth_enabled"] = false;
  runTask(session->discover(kOrigin, RouteMode::direct));
  // Removes the request made by `discover`, so the empty log below speaks about `signIn` alone.
  gate.clearLog();
  EXPECT_EQ(thrownBy<Fault>(session->signIn(kEmail, QStringLiteral("secret"))), Fault::login);
  EXPECT_TRUE(gate.log().empty());

  serverSettings = settings();
  runTask(session->discover(kOrigin, RouteMode::direct));
  EXPECT_EQ(thrownBy<Fault>(session->signIn(kEmail, QStringLiteral("wrong"))), Fault::login);
  // A wrong password leaves the realm in place, so the user can try again without a new discovery.
  // A `login` fault from an ordinary call, by contrast, empties the whole session.
  EXPECT_TRUE(session->realm().has_value());  // still discovered

  // A user id must be a positive number: zero, the text "8" and a missing field each fail as
  // `login`, although the server reported success.
  for (const json& bad : {json{{"result", "success"}, {"user_id", 0}}, json{{"result", "success"}, {"user_id", "8"}},
                          json{{"result", "success"}}}) {
    me = bad;
    EXPECT_EQ(thrownBy<Fault>(session->signIn(kEmail, QStringLiteral("secret"))), Fault::login) << bad.dump();
    EXPECT_FALSE(session->signedIn());
  }
}

TEST_F(SessionTest, RestoreChecksTheUser) {
  const QString authorization = basicAuthorization(QStringLiteral("iago@example.org"), QStringLiteral("KEY"));
  EXPECT_EQ(thrownBy<Fault>(session->restore(authorization, 8)), Fault::login);  // no realm
  runTask(session->discover(kOrigin, RouteMode::direct));
  // A credential that is not of the Basic kind is refused.
  EXPECT_EQ(thrownBy<Fault>(session->restore(QStringLiteral("Bearer x"), 8)), Fault::login);
  // The credential is valid, but it belongs to user 8 and not to the expected 9. A stored
  // credential must not silently open another account.
  EXPECT_EQ(thrownBy<Fault>(session->restore(authorization, 9)), Fault::login);
  // Works without another `discover`, so the failed attempts before it kept the realm.
  EXPECT_EQ(runTask(session->restore(authorization, 8)), 8);
  EXPECT_EQ(session->authorization(), authorization);
}

TEST_F(SessionTest, LateAnswersAreStale) {
  signIn();
  // Holds each answer back long enough for `clear()` to run while the request is still open.
  gate.setPause(50ms);

  // A QCoro task starts at once and runs up to its first suspension. The request is therefore
  // already under way when the next line clears the session, even though nobody has awaited it.
  auto call = session->api(QStringLiteral("users"));
  session->clear();
  // The route answered with success, but the answer belongs to a session that is gone and must not
  // reach the caller.
  EXPECT_EQ(thrownBy<Fault>(std::move(call)), Fault::stale);

  signIn();
  gate.setPause(50ms);
  fail = Fault::unavailable;
  auto failing = session->api(QStringLiteral("users"));
  auto push = session->push(QStringLiteral("status"), Form{});
  session->clear();
  // The route failed with `unavailable`, yet the ordinary call reports `stale`: once the session
  // changed, the original failure no longer says anything about the current one.
  EXPECT_EQ(thrownBy<Fault>(std::move(failing)), Fault::stale);
  // A failed push call keeps its own failure.
  EXPECT_EQ(thrownBy<Fault>(std::move(push)), Fault::unavailable);

  // A sign-in that started before a newer one loses.
  gate.setPause(0ms);
  fail.reset();
  runTask(session->discover(kOrigin, RouteMode::direct));
  gate.setPause(50ms);
  // Both attempts are started before either is awaited. The second one outdates the first,
  // although both use the right password and both would be accepted by the route.
  auto first = session->signIn(kEmail, QStringLiteral("secret"));
  auto second = session->signIn(kEmail, QStringLiteral("secret"));
  EXPECT_EQ(thrownBy<Fault>(std::move(first)), Fault::stale);
  EXPECT_EQ(runTask(std::move(second)), 8);
}

TEST_F(SessionTest, ApiGuardsAndRoutes) {
  // Without a session the answer is `login`, decided before the path is looked at.
  EXPECT_EQ(thrownBy<Fault>(session->api(QStringLiteral("users"))), Fault::login);
  signIn();

  struct Refused {
    const char* path;
    bool patch;
    bool remove;
  };
  // Refused before anything is sent: a message id of 0, editing and removing at once, editing a
  // reaction, and removing something that is not on the list of removable paths. The refusal is
  // `unavailable` and leaves the session signed in.
  for (const Refused& r :
       {Refused{"messages/0", true, false}, Refused{"messages/5", true, true},
        Refused{"messages/5/reactions", true, false}, Refused{"users", false, true}, Refused{"users/me", false, true},
        // The whole path must match: no end before a trailing line feed.
        Refused{"messages/5\n", true, false}, Refused{"messages/5/reactions\n", false, true}}) {
    ApiCall args;
    args.patch = r.patch;
    args.remove = r.remove;
    EXPECT_EQ(thrownBy<Fault>(session->api(QString::fromLatin1(r.path), args)), Fault::unavailable) << r.path;
  }
  EXPECT_TRUE(gate.log().empty());

  ApiCall edit;
  edit.patch = true;
  edit.form = Form{{QStringLiteral("content"), QStringLiteral("x")}};
  runTask(session->api(QStringLiteral("messages/5"), edit));
  ApiCall remove;
  remove.remove = true;
  runTask(session->api(QStringLiteral("messages/5/reactions"), remove));
  // `remove` on `events` is allowed, unlike on `users` above, so removal is granted path by path.
  runTask(session->api(QStringLiteral("events"), remove));
  ApiCall query;
  // The pairs keep their order in the address, and the brackets are percent-encoded: `[]` becomes
  // `%5B%5D`.
  query.query = {{QStringLiteral("anchor"), QStringLiteral("newest")},
                 {QStringLiteral("narrow"), QStringLiteral("[]")}};
  runTask(session->api(QStringLiteral("messages"), query));

  ASSERT_EQ(gate.log().size(), 4u);
  EXPECT_EQ(gate.log()[0].method, QStringLiteral("PATCH"));
  EXPECT_EQ(gate.log()[1].method, QStringLiteral("DELETE"));
  EXPECT_EQ(gate.log()[2].address.toString(), QStringLiteral("https://chat.example.org/api/v1/events"));
  EXPECT_EQ(gate.log()[3].method, QStringLiteral("GET"));
  EXPECT_EQ(gate.log()[3].address.toEncoded(),
            QByteArray("https://chat.example.org/api/v1/messages?anchor=newest&narrow=%5B%5D"));
  for (const GateRequest& s : gate.log()) EXPECT_EQ(s.authorization, session->authorization());

  // A refused credential empties the session.
  fail = Fault::login;
  EXPECT_EQ(thrownBy<Fault>(session->api(QStringLiteral("users"))), Fault::login);
  // The session reacted on its own to the refused credential and dropped the realm too, so the
  // caller has to begin again with `discover`.
  EXPECT_FALSE(session->signedIn());
  EXPECT_FALSE(session->realm().has_value());
  // This `login` has the same value as the one before but another cause: there is no session left
  // to send the request with.
  EXPECT_EQ(thrownBy<Fault>(session->api(QStringLiteral("users"))), Fault::login);
}

TEST_F(SessionTest, PushCalls) {
  signIn();
  // The form decides the method. With one the call would be a POST, which `capabilities` does not
  // accept; without one, `register` would be a GET and is refused as well.
  EXPECT_EQ(thrownBy<Fault>(session->push(QStringLiteral("capabilities"), Form{})), Fault::rejected);
  EXPECT_EQ(thrownBy<Fault>(session->push(QStringLiteral("register"))), Fault::rejected);
  // The name is checked before it becomes part of the address, so it cannot climb out of the push
  // path.
  EXPECT_EQ(thrownBy<Fault>(session->push(QStringLiteral("../../users"), Form{})), Fault::rejected);
  EXPECT_TRUE(gate.log().empty());

  runTask(session->push(QStringLiteral("capabilities")));
  runTask(session->push(QStringLiteral("revoke"), Form{{QStringLiteral("ref"), QStringLiteral("r")}}));
  ASSERT_EQ(gate.log().size(), 2u);
  EXPECT_EQ(gate.log()[0].method, QStringLiteral("GET"));
  EXPECT_EQ(gate.log()[0].address.path(), QStringLiteral("/api/v1/pellix/push/capabilities"));
  EXPECT_EQ(gate.log()[0].authorization, session->authorization());
  EXPECT_EQ(gate.log()[1].method, QStringLiteral("POST"));
  // `revoke` goes out without the credential, while `capabilities` above carries it. Adding it to
  // both would hand the account's key to a call that is expected to work without it.
  EXPECT_FALSE(gate.log()[1].authorization.has_value());
}

TEST_F(SessionTest, AvatarUri) {
  EXPECT_FALSE(session->avatarUri(QStringLiteral("/user_avatars/2/8.png")).has_value());  // no realm
  signIn();
  struct Case {
    const char* text;
    const char* uri;
  };
  // Relative text may lack its first slash, and a full address must match the realm's scheme and
  // host. An explicit 443 is accepted and stays in the result. Text beginning with `//` is refused
  // although it names the right host, and so are fragments and user information.
  const Case cases[] = {
      {"/user_avatars/2/8.png?version=3", "https://chat.example.org/user_avatars/2/8.png?version=3"},
      {"user_avatars/2/8.png", "https://chat.example.org/user_avatars/2/8.png"},
      {"https://chat.example.org/static/images/default-avatar.png",
       "https://chat.example.org/static/images/default-avatar.png"},
      {"https://chat.example.org:443/user_avatars/2/8.png", "https://chat.example.org:443/user_avatars/2/8.png"},
      {"//chat.example.org/user_avatars/2/8.png", nullptr},
      {"https://secure.gravatar.com/avatar/abc?d=identicon", nullptr},
      {"https://chat.example.org/user_avatars/2/8.png#x", nullptr},
      {"https://u@chat.example.org/user_avatars/2/8.png", nullptr},
      {"http://chat.example.org/user_avatars/2/8.png", nullptr},
      {"/user_uploads/2/a/b/c.png", nullptr},
      {"/user_avatars/../user_uploads/2/a.png", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = session->avatarUri(QString::fromLatin1(c.text));
    if (c.uri) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(got->toString(), QString::fromLatin1(c.uri)) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  // The text has 2,054 characters, all of them allowed in an avatar path, so its length is the
  // reason for the refusal.
  EXPECT_FALSE(session->avatarUri(QStringLiteral("/user_avatars/") + QString(2040, u'a')).has_value());
}

TEST_F(SessionTest, AvatarImage) {
  signIn();
  const QUrl address(QStringLiteral("https://chat.example.org/user_avatars/2/8.png"));
  json image = {{"result", "success"}, {"image", "iVBORw=="}};
  // Answers any address with the current value of `image`, captured by reference, so the loop
  // below changes the answer by assigning to it.
  gate.setResponder([&](const GateRequest&) { return image; });
  EXPECT_EQ(runTask(session->avatar(address)), QByteArray("\x89PNG", 4));
  EXPECT_EQ(gate.log().back().authorization, session->authorization());

  // Text that is not Base64, no image at all, and one that is too long. The last is valid Base64:
  // 1,398,108 characters decode to 1,048,581 bytes, five more than 1 MiB.
  for (const json& bad : {json{{"result", "success"}, {"image", "***"}}, json{{"result", "success"}},
                          json{{"result", "success"}, {"image", std::string(1'398'108, 'A')}}}) {
    image = bad;
    EXPECT_EQ(thrownBy<Fault>(session->avatar(address)), Fault::malformed);
  }
  gate.clearLog();
  // The path looks like an avatar but the host is not the realm's. Avatar requests carry the
  // credential, so this must stop before sending, as the empty log confirms.
  EXPECT_EQ(thrownBy<Fault>(session->avatar(QUrl(QStringLiteral("https://gravatar.com/user_avatars/1.png")))),
            Fault::rejected);
  EXPECT_TRUE(gate.log().empty());
}

TEST_F(SessionTest, FileAndUploadChecksBeforeTheRoute) {
  const QUrl upload(QStringLiteral("https://chat.example.org/user_uploads/2/ab/cd/f.pdf"));
  auto transfer = std::make_shared<Transfer>();
  // Being signed out is reported before the address or the size is judged.
  EXPECT_EQ(thrownBy<Fault>(session->file(upload, 10, transfer)), Fault::login);
  signIn();
  // The gate has no files: a request that passes the checks ends in unavailable.
  EXPECT_EQ(thrownBy<Fault>(session->file(upload, 52'428'800, transfer)), Fault::unavailable);
  // The limit must lie between 1 and 52,428,800 bytes, which is 50 MiB. Both ends are tested one
  // step outside, and the call above sits on the upper bound.
  EXPECT_EQ(thrownBy<FileIssue>(session->file(upload, 0, transfer)), FileIssue::invalid);
  EXPECT_EQ(thrownBy<FileIssue>(session->file(upload, 52'428'801, transfer)), FileIssue::invalid);
  EXPECT_EQ(thrownBy<FileIssue>(session->file(QUrl(QStringLiteral("https://chat.example.org/f.pdf")), 10, transfer)),
            FileIssue::invalid);

  // Each call gets a Transfer of its own. The path names no real file, so the verdicts rest on the
  // given name and size.
  const auto uploadOf = [&](const QString& name, qint64 size) {
    return session->upload(PickedFile{name, QStringLiteral("/nonexistent"), size}, std::make_shared<Transfer>());
  };
  EXPECT_EQ(thrownBy<Fault>(uploadOf(QStringLiteral("a.pdf"), 104'857'600)), Fault::unavailable);
  // Uploads may be twice the size of downloads, 100 MiB. One byte more is reported as `large`,
  // whereas an empty file is `invalid`.
  EXPECT_EQ(thrownBy<FileIssue>(uploadOf(QStringLiteral("a.pdf"), 104'857'601)), FileIssue::large);
  EXPECT_EQ(thrownBy<FileIssue>(uploadOf(QStringLiteral("a.pdf"), 0)), FileIssue::invalid);
  // Refused names include path separators, quotes, control characters and marks that change the
  // writing direction: with U+202E, `gpj.exe` is displayed as `exe.jpg` and hides the real ending.
  // The last entry is 128 letters of two bytes each, 256 bytes in UTF-8.
  for (const QString& name :
       {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a\"b"), QStringLiteral("a\\b"),
        QStringLiteral("a/b"), QStringLiteral("a\nb"), QStringLiteral("a\x7f"), QStringLiteral("abc\u202Egpj.exe"),
        QStringLiteral("x\u2066"), QString(128, QChar(u'ж'))}) {
    EXPECT_EQ(thrownBy<FileIssue>(uploadOf(name, 5)), FileIssue::invalid) << name.toStdString();
  }
  // This name also has 128 characters, like the refused one above, but one of them takes a single
  // byte: 127 × 2 + 1. The limit therefore counts encoded bytes, not characters.
  EXPECT_EQ(thrownBy<Fault>(uploadOf(QString(127, QChar(u'ж')) + u'a', 5)), Fault::unavailable);  // 255 bytes
}

}  // namespace
}  // namespace pellix
