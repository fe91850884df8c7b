// The tunnel route end to end, as root inside tests/tools/netns-run: the real
// tunnel library against wireguard-go, dnsmasq in the tunnel and the test
// chat server behind it, driven through a ZulipSession on the tunnel route.
#include "core/awg_binding.h"
#include "core/awg_tunnel.h"
#include "core/profile_store.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "e2e/network.h"
#include "route_fakes.h"
#include "run_task.h"
#include "vpn/vpn_texts.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace pellix {
namespace {

using Json = nlohmann::json;
using testing::MemoryStore;
using testing::runTask;
using testing::thrownBy;
using tunnel::e2e::Network;

// One network serves all tests of the run; null means the environment does not fit and the fixture
// skips.
Network* net = nullptr;

class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Returning early leaves `net` null, so a run without root or the test CA reports skipped
    // tests, not failures.
    if (::geteuid() != 0 || !std::getenv("PELLIX_TEST_CA")) return;
    setAwgLibraryPath(QStringLiteral(PELLIX_AWG_LIBRARY));
    net = new Network();
  }
  void TearDown() override {
    delete net;
    net = nullptr;
  }
};

const QUrl kOrigin(QStringLiteral("https://chat.pellix.test"));

class LiveRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net) GTEST_SKIP() << "needs root inside tests/tools/netns-run";
    users = Json::parse(net->control("GET", "/state"))["users"];
  }
  void storeProfile(const std::string& profile) {
    runTask(ProfileStore(kOrigin, store)
                .write(QString::fromStdString(profile), QStringLiteral("gateway.conf"), QDateTime::currentDateTime()));
  }
  MemoryStore store;
  Json users;
};

TEST_F(LiveRoute, SessionThroughTheTunnel) {
  storeProfile(net->profile());
  auto awg = AwgTunnel::create(kOrigin, store);
  ZulipSession session(RouteGate::tunnel(awg));

  // Discovery is the first request: it opens the tunnel.
  const Realm realm = runTask(session.discover(kOrigin, RouteMode::amnezia), std::chrono::seconds(60));
  EXPECT_EQ(realm.origin, kOrigin);
  EXPECT_TRUE(awg->verified());
  EXPECT_EQ(awg->profileName(), QStringLiteral("gateway.conf"));

  runTask(session.signIn(QString::fromStdString(users[0]["email"]), QString::fromStdString(users[0]["password"])));
  const Json me = runTask(session.api(QStringLiteral("users/me")));
  EXPECT_EQ(me["result"], "success");
  EXPECT_EQ(me["email"], users[0]["email"]);

  // A file up and down again through the tunnel.
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  QByteArray content(600 * 1024, '\0');
  for (int i = 0; i < content.size(); ++i) content[i] = char((unsigned(i) * 7919u) >> 3);
  file.write(content);
  file.flush();
  qint64 lastProgress = 0;
  const Json uploaded = runTask(session.upload(PickedFile{QStringLiteral("отчёт.bin"), file.fileName(), content.size()},
                                               nullptr, [&](qint64 sent) { lastProgress = sent; }),
                                std::chrono::seconds(60));
  const QString uri = QString::fromStdString(uploaded.value("uri", uploaded.value("url", "")));
  ASSERT_FALSE(uri.isEmpty()) << uploaded.dump();
  EXPECT_LE(lastProgress, content.size());

  const FileResult got =
      runTask(session.file(QUrl(kOrigin.toString() + uri), kMaxFileLimit, nullptr), std::chrono::seconds(60));
  EXPECT_TRUE(got.bytes == content);

  // The requests carried the tunnel's id; stop closes it for good.
  runTask(awg->stop());
  EXPECT_FALSE(awg->verified());
  EXPECT_EQ(thrownBy<Fault>(session.api(QStringLiteral("users/me"))), Fault::vpnRequired);
}

TEST_F(LiveRoute, ChangeOfProfileAndRetirement) {
  storeProfile(net->profile());
  auto awg = AwgTunnel::create(kOrigin, store);
  runTask(awg->ensureReady(), std::chrono::seconds(60));
  const quint64 first = awg->generation();

  // The library accepts the working profile and refuses a plain text.
  runTask(awg->inspect(QString::fromStdString(net->profile())));
  EXPECT_EQ(thrownBy<Fault>(awg->inspect(QStringLiteral("[Peer]\n"))).has_value(), true);

  // A check closes and reopens from the stored profile.
  runTask(awg->check(), std::chrono::seconds(60));
  EXPECT_TRUE(awg->verified());
  EXPECT_GT(awg->generation(), first);

  // The server failing behind the tunnel retires it; the next request reopens.
  net->control("POST", "/switch", R"({"path":"/api/v1/users/me","status":502,"html":true})");
  const QString authorization = QString::fromStdString(net->authorization);
  EXPECT_EQ(thrownBy<Fault>(awg->send(QUrl(kOrigin.toString() + "/api/v1/users/me"), QStringLiteral("GET"),
                                      std::nullopt, authorization)),
            Fault::unavailable);
  EXPECT_FALSE(awg->verified());
  net->control("POST", "/reset");
  runTask(awg->ensureReady(), std::chrono::seconds(60));
  const Json me = runTask(
      awg->send(QUrl(kOrigin.toString() + "/api/v1/users/me"), QStringLiteral("GET"), std::nullopt, authorization));
  EXPECT_EQ(me["result"], "success");
  runTask(awg->stop());
}

TEST_F(LiveRoute, FailedOpenShowsTheGatewayAttempts) {
  // The profile points at a gateway port where nothing listens, so the open ends in a refusal
  // instead of a handshake.
  storeProfile(net->profile(std::string(Network::kGatewayIp) + ":" + std::to_string(Network::kClosedPort)));
  auto awg = AwgTunnel::create(kOrigin, store);
  EXPECT_EQ(thrownBy<Fault>(awg->ensureReady(), std::chrono::seconds(60)), Fault::gateway);
  // An assert, because the next lines index the first attempt.
  ASSERT_EQ(awg->attempts().size(), 1u);
  EXPECT_EQ(awg->attempts()[0].issue, QStringLiteral("refused"));

  const QString text = screens::vpnConnectionIssue(*awg->lastFault(), awg->attempts());
  const QStringList lines = text.split(u'\n');
  // One attempt makes three lines: the fault's text, an empty line and the attempt.
  ASSERT_EQ(lines.size(), 3) << text.toStdString();
  EXPECT_EQ(lines[0], screens::vpnIssue(Fault::gateway));
  EXPECT_EQ(lines[1], QString());
  // The amount sent can differ between runs, so the line is matched around it, by its start and
  // its end.
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Попытка 1 · IPv4 · ↑ "))) << text.toStdString();
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral("  ↓ 0 · соединение отклонено"))) << text.toStdString();

  // Within the cool-down the same failure comes back without a new open.
  EXPECT_EQ(thrownBy<Fault>(awg->ensureReady()), Fault::gateway);
  runTask(awg->stop());
}

}  // namespace
}  // namespace pellix

int main(int argc, char** argv) {
  // The tasks wait on Qt timers and events, so the application object must exist before any test
  // runs and outlive them all.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pellix::NetworkEnvironment);
  return RUN_ALL_TESTS();
}
