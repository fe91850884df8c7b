// The demo server, reached the way the connection page reaches it: a session
// over a route gate whose only operation is the demo server's exchange.
#include "core/local_lab.h"

#include "core/address.h"
#include "core/fault.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "support.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace pellix {
namespace {

using testing::await;
using testing::failureOf;

// Each call gives a fresh session, so sign-in state does not carry over from one session to
// another in the same test.
std::unique_ptr<ZulipSession> demoSession() {
  return std::make_unique<ZulipSession>(RouteGate::demo(&LocalLab::exchange));
}

TEST(LocalLab, OriginsAreCanonicalServerAddresses) {
  for (const QUrl& origin : {LocalLab::originA(), LocalLab::originB()}) {
    // An origin must come back unchanged from serverAddress(), otherwise a typed address and the
    // stored origin would not compare equal.
    EXPECT_EQ(serverAddress(origin.toString()), origin) << origin.toString().toStdString();
    EXPECT_TRUE(LocalLab::isDemo(origin));
  }
  // The bare host name, without a scheme, must lead to the same origin.
  EXPECT_EQ(serverAddress(LocalLab::hostA()), LocalLab::originA());
  EXPECT_EQ(serverAddress(LocalLab::hostB()), LocalLab::originB());
  EXPECT_NE(LocalLab::originA(), LocalLab::originB());
  EXPECT_EQ(serverAddress(LabTransport::origin().toString()), LabTransport::origin());
  EXPECT_EQ(LabTransport::origin().port(), 18443);
  // The lab transport's origin is a valid server address too, but must not be taken for a demo
  // organisation.
  EXPECT_FALSE(LocalLab::isDemo(LabTransport::origin()));
}

TEST(LocalLab, BothOrganisationsDiscoverWithPasswordSignIn) {
  for (const QUrl& origin : {LocalLab::originA(), LocalLab::originB()}) {
    auto session = demoSession();
    // discover() has to come before any sign-in. The realm it returns must carry the very origin
    // that was asked for.
    const Realm realm = await(session->discover(origin, RouteMode::direct));
    EXPECT_EQ(realm.origin, origin);
    EXPECT_TRUE(realm.passwordLogin);
  }
}

TEST(LocalLab, ServerSettingsAnswerLikeTheServer) {
  // Calls the exchange without a session, so the raw JSON can be checked, including fields that a
  // session may not pass on.
  const auto a = await(
      LocalLab::exchange(QUrl(LocalLab::originA().toString() + "/api/v1/server_settings"), std::nullopt, std::nullopt));
  EXPECT_EQ(a["realm_url"], LocalLab::originA().toString().toStdString());
  EXPECT_EQ(a["zulip_feature_level"], 500);
  EXPECT_EQ(a["zulip_version"], "12.3");
  ASSERT_EQ(a["external_authentication_methods"].size(), 1u);
  EXPECT_EQ(a["external_authentication_methods"][0]["name"], "gitlab");
  EXPECT_EQ(a["external_authentication_methods"][0]["login_url"], "/accounts/login/social/gitlab");

  // The method (a form makes it a POST) and the query do not matter.
  const auto b = await(LocalLab::exchange(QUrl(LocalLab::originB().toString() + "/api/v1/server_settings?x=1"),
                                          Form{{"a", "b"}}, QStringLiteral("Basic x")));
  EXPECT_EQ(b["realm_url"], LocalLab::originB().toString().toStdString());
  // Both checks are needed: empty() is also true for a null JSON value, so only is_array() shows
  // that the field is a real list.
  EXPECT_TRUE(b["external_authentication_methods"].is_array());
  EXPECT_TRUE(b["external_authentication_methods"].empty());
}

TEST(LocalLab, SignInGivesEachOrganisationsUserAndKey) {
  struct Case {
    QUrl origin;
    qint64 user;
    const char* key;
  };
  // The same e-mail address and password lead to a different user and key at each origin.
  for (const Case& c : {Case{LocalLab::originA(), 101, "q-fen"}, Case{LocalLab::originB(), 203, "r-fen"}}) {
    auto session = demoSession();
    await(session->discover(c.origin, RouteMode::direct));
    EXPECT_EQ(await(session->signIn(LocalLab::demoEmail(), LocalLab::demoPassword())), c.user);
    EXPECT_TRUE(session->signedIn());
    // The authorization is made from the key that sign-in returned, not from the password. For the
    // first case that key is "q-fen".
    EXPECT_EQ(session->authorization(), basicAuthorization(LocalLab::demoEmail(), QLatin1String(c.key)));
    EXPECT_EQ(session->fullName(), std::nullopt);
    EXPECT_EQ(session->avatarUrl(), std::nullopt);
  }
}

TEST(LocalLab, WrongCredentialsFailWithLogin) {
  auto session = demoSession();
  await(session->discover(LocalLab::originA(), RouteMode::direct));
  // One half of the credentials is wrong at a time, so a check of only the password or only the
  // address would be noticed.
  EXPECT_EQ((failureOf<qint64, Fault>(session->signIn(LocalLab::demoEmail(), "marmalade!"))), Fault::login);
  EXPECT_EQ((failureOf<qint64, Fault>(session->signIn("other@pellix.example", LocalLab::demoPassword()))),
            Fault::login);
  EXPECT_FALSE(session->signedIn());
}

TEST(LocalLab, AnotherOrganisationsAuthorizationIsRefused) {
  auto b = demoSession();
  await(b->discover(LocalLab::originB(), RouteMode::direct));
  await(b->signIn(LocalLab::demoEmail(), LocalLab::demoPassword()));

  auto a = demoSession();
  await(a->discover(LocalLab::originA(), RouteMode::direct));
  // The refusal must not depend on the claimed user: 203 belongs to B's authorization and 101 is
  // A's own user, and both fail.
  EXPECT_EQ((failureOf<qint64, Fault>(a->restore(*b->authorization(), 203))), Fault::login);
  EXPECT_EQ((failureOf<qint64, Fault>(a->restore(*b->authorization(), 101))), Fault::login);
  // B's own authorization still identifies on B.
  auto b2 = demoSession();
  // A separate session on B shows that the authorization itself is good and that only the
  // organisation made the difference.
  await(b2->discover(LocalLab::originB(), RouteMode::direct));
  EXPECT_EQ(await(b2->restore(*b->authorization(), 203)), 203);
}

TEST(LocalLab, EveryOtherRequestFailsWithLogin) {
  auto session = demoSession();
  await(session->discover(LocalLab::originA(), RouteMode::direct));
  await(session->signIn(LocalLab::demoEmail(), LocalLab::demoPassword()));

  ApiCall registerQueue;
  registerQueue.form = Form{{"event_types", "[\"message\"]"}};
  // The session is properly signed in here, so `login` is the demo server's answer to an
  // unsupported call, not a sign of wrong credentials.
  EXPECT_EQ((failureOf<nlohmann::json, Fault>(session->api("register", registerQueue))), Fault::login);
  // A `login` from a REST call ends the session, as with a real server.
  EXPECT_FALSE(session->signedIn());

  // These go straight to the exchange with a valid authorization, as the session above has ended.
  // "/api/v1/users/me/x" makes sure that a known path is matched whole and not as a prefix.
  for (const char* path : {"/api/v1/messages", "/api/v1/users", "/api/v1/events", "/", "/api/v1/users/me/x"}) {
    EXPECT_EQ(
        (failureOf<nlohmann::json, Fault>(LocalLab::exchange(QUrl(LocalLab::originA().toString() + path), std::nullopt,
                                                             basicAuthorization(LocalLab::demoEmail(), "q-fen")))),
        Fault::login)
        << path;
  }
}

TEST(LocalLab, ForeignOriginsAreUnavailable) {
  // The path is one the demo server answers, so the origin alone decides. The addresses differ in
  // host, port or scheme, and a change in one of them is enough.
  for (const char* address :
       {"https://chat.pellix.test/api/v1/server_settings", "https://north.pellix.example:8443/api/v1/server_settings",
        "http://north.pellix.example/api/v1/server_settings",
        "https://lab.pellix.localhost:18443/api/v1/server_settings"}) {
    EXPECT_EQ((failureOf<nlohmann::json, Fault>(LocalLab::exchange(QUrl(address), std::nullopt, std::nullopt))),
              Fault::unavailable)
        << address;
  }
  auto session = demoSession();
  // The session hands the exchange's fault on unchanged, so the caller sees `unavailable` for a
  // server the demo does not know.
  EXPECT_EQ((failureOf<Realm, Fault>(session->discover(QUrl("https://chat.pellix.test"), RouteMode::direct))),
            Fault::unavailable);
}

TEST(LocalLab, DemoPasswordCanBeSetInThePreferences) {
  // Holds only while the preference is unset, so no earlier test may leave a value behind.
  EXPECT_EQ(LocalLab::demoPassword(), "marmalade");
  QSettings().setValue("demo.password", "quince");
  auto session = demoSession();
  await(session->discover(LocalLab::originA(), RouteMode::direct));
  // The new value replaces the default; the two are not accepted side by side.
  EXPECT_EQ((failureOf<qint64, Fault>(session->signIn(LocalLab::demoEmail(), "marmalade"))), Fault::login);
  EXPECT_EQ(await(session->signIn(LocalLab::demoEmail(), "quince")), 101);
  // Not a usable password: the default holds.
  QSettings().setValue("demo.password", "");
  EXPECT_EQ(LocalLab::demoPassword(), "marmalade");
  // The preferences are shared by the whole test program, so the key is taken out again.
  QSettings().remove("demo.password");
}

}  // namespace
}  // namespace pellix
