// The push record through a real Secret Service (tests/tools/keyring-run):
// written at registration, restored by the next client of the same route
// and realm, and left holding only the revocation at sign-out when the
// server cannot be told.
#include "core/live_chats.h"
#include "core/push_client.h"
#include "core/secure_store.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"

#include <QUuid>
#include <QVariantMap>
#include <gtest/gtest.h>

using namespace pellix;
using lt::FakeGate;
using lt::GateRequest;
using nlohmann::json;

namespace {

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
    else if (method != u"clear" && method != u"take")
      a.kind = Answer::Kind::missing;
    co_return a;
  }
  void setHandler(Handler) override {}
};

json ok(json extra = json::object()) {
  json a = {{"result", "success"}, {"msg", ""}};
  a.update(extra);
  return a;
}

TEST(PushKeyring, RecordRoundTrip) {
  FakeGate gate;
  bool revokeFails = false;
  gate.setResponder([&](const GateRequest& r) -> std::optional<json> {
    if (r.is("GET", "pellix/push/capabilities"))
      return ok({{"version", 1},
                 {"targets", {{{"platform", "linux"}, {"environment", "production"}, {"app", "dev.pellix"}}}}});
    if (r.is("POST", "pellix/push/register")) return ok({{"expires", 1767000000}});
    if (r.is("POST", "pellix/push/revoke")) return revokeFails ? ok({{"result", "pending"}}) : ok();
    return std::nullopt;
  });
  ZulipSession session(gate.gate());
  lt::signInOverGate(session);
  LiveChats hub(session, nullptr);
  // A service of its own, so nothing else in the keyring is touched.
  KeychainStore store("pellix-push-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
  auto host = std::make_shared<TestPushHost>();
  const QString key = "pellix.push.v1.direct.chat.pellix.test";
  EXPECT_FALSE(lt::await(store.read(key)));

  QString binding;
  {
    PushClient client(hub, store, host);
    lt::await(client.start());
    lt::await(client.check(true));
    ASSERT_TRUE(client.registered()) << (client.notice() ? client.notice()->toStdString() : "");
    binding = *client.binding();
    const auto stored = lt::await(store.read(key));
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::parse(stored->toStdString()), json({{"binding", binding.toStdString()},
                                                        {"seq", 1},
                                                        {"user", 7},
                                                        {"pending", nullptr},
                                                        {"revoke", json::array()}}));
    client.dispose();
  }

  {
    // The next client restores the binding and registers with the next sequence.
    PushClient client(hub, store, host);
    lt::await(client.start());
    EXPECT_EQ(client.binding(), binding);
    EXPECT_EQ(client.sequence(), 2);
    EXPECT_TRUE(client.registered());
    // Sign-out while the server does not confirm: only the revocation stays.
    revokeFails = true;
    lt::await(client.logout());
    EXPECT_TRUE(client.closed());
    client.dispose();
  }
  const auto left = lt::await(store.read(key));
  ASSERT_TRUE(left);
  EXPECT_EQ(json::parse(left->toStdString()), json({{"revoke", {PushClient::revocation(binding).toStdString()}}}));

  {
    // The next connection delivers it and the record empties.
    revokeFails = false;
    PushClient client(hub, store, host);
    lt::await(client.start());
    EXPECT_FALSE(client.bound());
    ASSERT_TRUE(lt::spinUntil([&] { return client.revocations().empty(); }));
    lt::settle(100);
    EXPECT_EQ(json::parse(lt::await(store.read(key))->toStdString()), json::parse(R"({"revoke":[]})"));
    client.dispose();
  }
  lt::await(store.remove(key));
  EXPECT_FALSE(lt::await(store.read(key)));
  lt::await(hub.stop());
}

}  // namespace

PELLIX_QT_TEST_MAIN
