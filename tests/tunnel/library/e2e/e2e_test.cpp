// The library end to end: our device against wireguard-go, DNS through the
// tunnel, the test chat server behind it; and each diagnosis word.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "network.h"
#include "pellixawg.h"

namespace pellix::tunnel::e2e {
namespace {

using Json = nlohmann::json;

// Stays null when the tests cannot run here or the setup failed; setupError tells the two apart.
Network* net = nullptr;
std::string setupError;  // why the network could not be built

// Builds the network once for all tests of the program and takes it down after the last one.
class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::geteuid() != 0 || !std::getenv("PELLIX_TEST_CA")) return;
    try {
      net = new Network();
    } catch (const std::exception& e) {
      setupError = e.what();
    }
  }
  void TearDown() override {
    delete net;
    net = nullptr;
  }
};

// Takes one request through the C interface as JSON text. The reply belongs to the caller until
// PellixFree, and parsing copies what is needed, so it can be freed before returning.
Json call(const Json& request) {
  char* reply = PellixCall(request.dump().c_str());
  Json out = Json::parse(reply);
  PellixFree(reply);
  return out;
}

const std::string kOrigin = "https://chat.pellix.test";

Json open(const std::string& id, const std::string& profile, const std::string& origin = kOrigin) {
  return call({{"op", "open"}, {"id", id}, {"origin", origin}, {"profile", profile}});
}

class Tunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure or a skip in SetUp keeps the test body from running, so the tests may use
    // `net` without checking it.
    if (!setupError.empty()) FAIL() << "network: " << setupError;
    if (!net) GTEST_SKIP() << "needs root inside tests/tools/netns-run";
  }
};

// at() throws when the index is out of range, so callers assert the number of attempts first.
Json attempt(const Json& reply, std::size_t i) { return reply["attempts"].at(i); }

// Counts what the server has logged. Comparing two counts shows whether a request got through to
// it.
int requestsSeen() { return int(Json::parse(net->control("GET", "/requests")).size()); }

TEST_F(Tunnel, OpenSendAndClose) {
  Json opened = open("main", net->profile());
  // An error reply has no status; value() then gives 0, and the check fails with the whole reply
  // printed instead of throwing.
  ASSERT_EQ(opened.value("status", 0), 200) << opened.dump();
  EXPECT_EQ(opened["body"]["realm_url"], kOrigin);
  EXPECT_FALSE(opened.contains("attempts"));

  Json me = call({{"op", "send"},
                  {"id", "main"},
                  {"method", "GET"},
                  {"url", kOrigin + "/api/v1/users/me"},
                  {"authorization", net->authorization}});
  EXPECT_EQ(me.value("status", 0), 200) << me.dump();
  EXPECT_EQ(me["body"]["result"], "success");

  // A refused path never reaches the server.
  int before = requestsSeen();
  Json refused = call({{"op", "send"},
                       {"id", "main"},
                       {"method", "GET"},
                       {"url", kOrigin + "/api/v1/messages/5/history"},
                       {"authorization", net->authorization}});
  // The whole object is compared, so a further field beside the error would fail the test too.
  EXPECT_EQ(refused, Json({{"error", "realmMismatch"}}));
  EXPECT_EQ(requestsSeen(), before);

  // A second open under the live id is refused and the tunnel keeps working.
  EXPECT_EQ(open("main", net->profile()), Json({{"error", "unavailable"}}));
  Json again = call({{"op", "send"},
                     {"id", "main"},
                     {"method", "GET"},
                     {"url", kOrigin + "/api/v1/users/me"},
                     {"authorization", net->authorization}});
  EXPECT_EQ(again.value("status", 0), 200);

  EXPECT_EQ(call({{"op", "close"}, {"id", "main"}}), Json::object());
  // Once closed, the id is no longer usable, and a send under it gets the same word as the second
  // open above.
  EXPECT_EQ(call({{"op", "send"}, {"id", "main"}, {"method", "GET"}, {"url", kOrigin + "/api/v1/users/me"}}),
            Json({{"error", "unavailable"}}));
}

// The fixed seed gives the same bytes in every run, so a mismatch can be repeated.
std::string randomBytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

TEST_F(Tunnel, UploadAndDownloadByteExact) {
  ASSERT_EQ(open("files", net->profile()).value("status", 0), 200);
  // 3 << 20 is 3145728 bytes, enough for the watcher to catch the count on its way.
  std::string content = randomBytes(3 << 20);
  std::string path = "/tmp/pellix-e2e-upload-" + std::to_string(::getpid()) + ".bin";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // upload opens the file.
  std::ofstream(path, std::ios::binary) << content;

  // The server answers a while after the last byte arrived, so the finished
  // count can be seen before the upload's entry goes.
  net->control("POST", "/switch",
               R"({"method":"POST","path":"/api/v1/user_uploads","late":true,"delay":0.5,"times":1})");
  auto sent = [] {
    return call({{"op", "uploadProgress"}, {"id", "files"}, {"token", "up1"}})["body"]["sent"].get<std::int64_t>();
  };
  std::atomic<bool> done{false};
  std::vector<std::int64_t> seen;
  // The upload call blocks this thread, so the count is polled from another one every 5 ms. Only
  // the watcher touches `seen` until it is joined.
  std::thread watcher([&] {
    while (!done) {
      seen.push_back(sent());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The limit equals the file's size, so an upload of exactly the limit must pass. The name is not
  // ASCII and has to survive the JSON and the request.
  Json uploaded = call({{"op", "upload"},
                        {"id", "files"},
                        {"token", "up1"},
                        {"authorization", net->authorization},
                        {"path", path},
                        {"name", "данные.bin"},
                        {"limit", content.size()}});
  done = true;
  watcher.join();
  ::unlink(path.c_str());
  ASSERT_EQ(uploaded.value("status", 0), 200) << uploaded.dump();
  std::string url = kOrigin + uploaded["body"]["url"].get<std::string>();

  // 0 before the upload, then a count that never falls back and ends at the
  // file's size, then 0 again once it is over.
  const auto total = std::int64_t(content.size());
  auto first = std::find_if(seen.begin(), seen.end(), [](std::int64_t n) { return n != 0; });
  ASSERT_NE(first, seen.end()) << "no progress seen";
  // base() of a reverse iterator points one past the element found, so only the zeros at both ends
  // are cut: 0, 0, 5, 9, 0 leaves 5, 9. A zero in the middle stays and fails the count check
  // below.
  auto last = std::find_if(seen.rbegin(), seen.rend(), [](std::int64_t n) { return n != 0; }).base();
  const std::vector<std::int64_t> running(first, last);
  EXPECT_TRUE(std::is_sorted(running.begin(), running.end())) << "the count fell back while the upload ran";
  EXPECT_EQ(std::count(running.begin(), running.end(), 0), 0) << "the count dropped to 0 while the upload ran";
  EXPECT_EQ(running.back(), total);
  EXPECT_TRUE(std::any_of(running.begin(), running.end(), [&](std::int64_t n) { return n < total; }))
      << "no progress seen between 0 and the size";
  EXPECT_EQ(sent(), 0) << "the count outlived the upload";

  int32_t length = 0, status = 0;
  char type[128] = {};
  Json request = {
      {"id", "files"}, {"token", "down1"}, {"url", url}, {"authorization", net->authorization}, {"limit", 52428800}};
  // Length, status and content type come back through the pointers; the returned bytes are the
  // caller's to free.
  uint8_t* bytes = PellixDownload(request.dump().c_str(), &length, &status, type);
  ASSERT_EQ(status, 200);
  ASSERT_NE(bytes, nullptr);
  // Compared inside EXPECT_TRUE so that a mismatch does not print three megabytes of binary data.
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes), length) == content);
  EXPECT_STREQ(type, "application/octet-stream");
  PellixFree(bytes);

  // The file is far larger than 1000 bytes, so the download must end with 413 and without data.
  request["limit"] = 1000;
  EXPECT_EQ(PellixDownload(request.dump().c_str(), &length, &status, type), nullptr);
  EXPECT_EQ(status, 413);
  EXPECT_EQ(call({{"op", "close"}, {"id", "files"}}), Json::object());
}

TEST_F(Tunnel, CancelFileStopsADownload) {
  ASSERT_EQ(open("cancel", net->profile()).value("status", 0), 200);
  net->control("POST", "/switch",
               R"({"path":"/user_uploads/.*","status":200,"content_type":"application/pdf","size":100000,"hold":30})");
  Json request = {{"id", "cancel"},
                  {"token", "slow"},
                  {"url", kOrigin + "/user_uploads/2/ab/cd/slow.pdf"},
                  {"authorization", net->authorization},
                  {"limit", 1000000}};
  auto started = std::chrono::steady_clock::now();
  auto download = std::async(std::launch::async, [&] {
    int32_t length = 0, status = 0;
    char type[128] = {};
    uint8_t* bytes = PellixDownload(request.dump().c_str(), &length, &status, type);
    PellixFree(bytes);
    return status;
  });
  // Gives the download time to get under way; without the wait the call below could be the one
  // that takes the key.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The same key is busy while it runs.
  int32_t length = 0, status = 0;
  char type[128] = {};
  // The second download is turned away with 409 and must leave the first one running, which the
  // cancel below then ends.
  EXPECT_EQ(PellixDownload(request.dump().c_str(), &length, &status, type), nullptr);
  EXPECT_EQ(status, 409);
  EXPECT_EQ(call({{"op", "cancelFile"}, {"id", "cancel"}, {"token", "slow"}}), Json::object());
  EXPECT_EQ(download.get(), 503);
  // The server holds its answer for 30 seconds, so ending within 10 shows that the cancel stopped
  // the download.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The switch would otherwise stay in force for the tests that follow.
  net->control("POST", "/reset");
  EXPECT_EQ(call({{"op", "close"}, {"id", "cancel"}}), Json::object());
}

TEST_F(Tunnel, CloseWaitsForItsRequests) {
  ASSERT_EQ(open("busy", net->profile()).value("status", 0), 200);
  net->control("POST", "/switch", R"({"path":"/api/v1/users/me","delay":30,"body":"{}"})");
  auto pending = std::async(std::launch::async, [&] {
    return call({{"op", "send"},
                 {"id", "busy"},
                 {"method", "GET"},
                 {"url", kOrigin + "/api/v1/users/me"},
                 {"authorization", net->authorization}});
  });
  // Lets the request reach the server, which delays its answer by 30 seconds, so that close finds
  // it in flight.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(call({{"op", "close"}, {"id", "busy"}}), Json::object());
  // close returned only once the request it cancelled had ended.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  // The caller of the cancelled request gets an ordinary error reply instead of being left to
  // wait.
  EXPECT_EQ(pending.get(), Json({{"error", "unavailable"}}));
  net->control("POST", "/reset");
}

TEST_F(Tunnel, ServerFailingBehindTheTunnel) {
  net->control("POST", "/switch", R"({"path":"/api/v1/server_settings","status":503,"html":true})");
  Json failed = open("failing", net->profile());
  // Reset before anything is checked, so the next open meets a server that behaves normally again.
  net->control("POST", "/reset");
  EXPECT_EQ(failed, Json({{"error", "tunnelServer"}}));
  // DNS answers but nothing listens on the port: the tunnel worked, so the
  // attempt's counters show traffic both ways.
  Json noPort = open("noport", net->profile(), kOrigin + ":8444");
  EXPECT_EQ(noPort.value("error", ""), "tunnelServer") << noPort.dump();
  // The gateway answered, so there is no second try, unlike with a gateway that stays silent.
  ASSERT_EQ(noPort["attempts"].size(), 1u);
  EXPECT_GT(attempt(noPort, 0)["received"].get<int>(), 0);
}

TEST_F(Tunnel, CertificatesAndRoutes) {
  // The server's certificate is from an authority nobody trusts.
  Json untrusted = open("untrusted", net->profile(), kOrigin + ":8443");
  EXPECT_EQ(untrusted.value("error", ""), "certificate") << untrusted.dump();
  // The lab origin may bring its own authority, which then is the only one.
  const std::string lab = "https://lab.pellix.localhost:18443";
  Json labOpen =
      call({{"op", "open"}, {"id", "lab"}, {"origin", lab}, {"profile", net->profile()}, {"ca", net->testCa}});
  EXPECT_EQ(labOpen.value("status", 0), 200) << labOpen.dump();
  call({{"op", "close"}, {"id", "lab"}});
  // Same origin and profile as the open that succeeded; only the authority differs, so it alone
  // decides.
  Json labOther =
      call({{"op", "open"}, {"id", "lab2"}, {"origin", lab}, {"profile", net->profile()}, {"ca", net->otherCa}});
  EXPECT_EQ(labOther.value("error", ""), "certificate") << labOther.dump();
  // The server's name resolves to an address the profile does not route.
  Json outside = open("outside", net->profile(), "https://outside.pellix.test");
  EXPECT_EQ(outside.value("error", ""), "route") << outside.dump();
}

TEST_F(Tunnel, NoDnsAnswer) {
  // The second argument names the resolver, here an address from which no DNS answer comes.
  Json failed = open("nodns", net->profile("", "10.77.0.53"));
  EXPECT_EQ(failed.value("error", ""), "dns") << failed.dump();
}

TEST_F(Tunnel, GatewayThatDropsEverything) {
  auto started = std::chrono::steady_clock::now();
  Json failed = open("drop", net->profile(std::string(Network::kGatewayIp) + ":" + std::to_string(Network::kDropPort)));
  EXPECT_EQ(failed.value("error", ""), "handshake") << failed.dump();
  // One address: tried twice, each probe ended by the watchdog after about 8 seconds.
  ASSERT_EQ(failed["attempts"].size(), 2u);
  EXPECT_EQ(attempt(failed, 0)["family"], 4);
  EXPECT_GT(attempt(failed, 0)["sent"].get<int>(), 0);
  // Datagrams left but none came back, which sets this case apart from the echoing gateway below.
  EXPECT_EQ(attempt(failed, 0)["received"], 0);
  // A dropped datagram raises no socket error, so there is no issue word to report.
  EXPECT_FALSE(attempt(failed, 0).contains("issue"));
  // Two probes of about 8 seconds make 16, so 25 leaves some slack but no room for two more.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
}

// Our own datagrams come back, so the received counter rises although no handshake completes. That
// is why the word differs from the one for a silent gateway.
TEST_F(Tunnel, GatewayThatEchoes) {
  Json failed = open("echo", net->profile(std::string(Network::kGatewayIp) + ":" + std::to_string(Network::kEchoPort)));
  EXPECT_EQ(failed.value("error", ""), "unconfirmed") << failed.dump();
  ASSERT_EQ(failed["attempts"].size(), 1u);
  EXPECT_GT(attempt(failed, 0)["received"].get<int>(), 0);
}

TEST_F(Tunnel, RefusedPort) {
  Json failed =
      open("refused", net->profile(std::string(Network::kGatewayIp) + ":" + std::to_string(Network::kClosedPort)));
  EXPECT_EQ(failed.value("error", ""), "gateway") << failed.dump();
  ASSERT_EQ(failed["attempts"].size(), 1u);
  // A closed port is answered with a port-unreachable, which a connected UDP socket reports as
  // ECONNREFUSED. This ends the open after one attempt.
  EXPECT_EQ(attempt(failed, 0)["issue"], "refused");
  EXPECT_EQ(attempt(failed, 0)["received"], 0);
}

TEST_F(Tunnel, GatewayNameWithoutAddress) {
  // The top-level name `invalid` is reserved and does not resolve, so the open fails before any
  // attempt and the reply lists none.
  EXPECT_EQ(open("noname", net->profile("gateway.invalid:51820")), Json({{"error", "endpoint"}}));
}

}  // namespace
}  // namespace pellix::tunnel::e2e

// A main of its own is needed to register the environment before the tests run; googletest takes
// ownership of the object and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pellix::tunnel::e2e::NetworkEnvironment);
  return RUN_ALL_TESTS();
}
