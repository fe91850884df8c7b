// The tunnel over a link that loses a tenth of its datagrams each way:
// large transfers arrive whole, and a long poll outlives a new handshake
// that the gateway starts in the middle of it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "network.h"
#include "pellixawg.h"

namespace pellix::tunnel::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A null net with an empty setupError means the tests are skipped; a non-empty setupError makes
// each of them fail.
Network* net = nullptr;
std::string setupError;
std::string suffix;  // of this run's link names, pxc<suffix> here and pxg<suffix> at the gateway
std::string table;   // this run's nftables table, in both namespaces

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so callers judge by the text.
std::string slurp(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Drops 10% of the UDP datagrams leaving through `link`.
std::string lossRules(const std::string& link) {
  // numgen yields 0 to 99 and the rule takes 0 to 9, ten in a hundred. The backslash keeps the
  // shell from reading < as a redirection. The counter stands after the matches, so it counts only
  // dropped datagrams. The hook sees outgoing traffic alone, which is why SetUp installs the rules
  // at both ends.
  return "nft add table inet " + table + " && nft add chain inet " + table +
         " out \"{ type filter hook output priority 0; }\" && nft add rule inet " + table + " out oifname " + link +
         " meta l4proto udp numgen random mod 100 \\< 10 counter drop";
}

class LossyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::geteuid() != 0 || !std::getenv("PELLIX_TEST_CA")) return;
    // Long polls end in a heartbeat sooner than the usual 50 s.
    ::setenv("PELLIX_TEST_HEARTBEAT", "25", 1);
    try {
      net = new Network();
    } catch (const std::exception& e) {
      // An exception here would leave every test without an explanation; kept as text, it becomes
      // the failure message of each one.
      setupError = e.what();
      return;
    }
    // netns-run's namespace holds only this run's veth end.
    std::string link = slurp("ip -o link show type veth | grep -o 'pxc[0-9]*' | head -1");
    while (!link.empty() && link.back() == '\n') link.pop_back();
    // "pxc" alone is three characters, so anything this short has no number to build the gateway's
    // names from.
    if (link.size() <= 3) {
      setupError = "no veth of the network";
      return;
    }
    // For example, pxc417 gives "417", which leads to the link pxg417 and the control socket
    // pxw417.sock.
    suffix = link.substr(3);
    table = "pxlossy" + std::to_string(::getpid());
    if (std::system(lossRules(link).c_str()) != 0 || net->inGateway(lossRules("pxg" + suffix)) != 0)
      setupError = "nftables loss rules";
  }
  void TearDown() override {
    // The table's name is set before the rules are added, so rules left by a half-finished setup
    // are removed too. Deleting a table that was never created only prints an error, which is
    // discarded. The gateway's table must go before net, which runs the command there.
    if (net && !table.empty()) {
      std::system(("nft delete table inet " + table + " 2>/dev/null").c_str());
      net->inGateway("nft delete table inet " + table + " 2>/dev/null");
    }
    delete net;
    net = nullptr;
  }
};

Json call(const Json& request) {
  // The reply belongs to the caller and must go back through PellixFree; the parsed Json holds its
  // own copy, so it can be returned afterwards.
  char* reply = PellixCall(request.dump().c_str());
  Json out = Json::parse(reply);
  PellixFree(reply);
  return out;
}

const std::string kOrigin = "https://chat.pellix.test";

// One exchange with the gateway's wireguard-go over its control socket.
std::string uapi(const std::string& text) {
  std::string path = "/var/run/wireguard/pxw" + suffix + ".sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::write(fd, text.data(), text.size()) == ssize_t(text.size())) {
    // The control protocol ends each reply with an errno= line, so reading stops there and does
    // not wait for the peer to close the socket. If connecting or writing fails, the reply stays
    // empty and a search for "errno=0" in it finds nothing.
    char buf[4096];
    ssize_t n;
    while (reply.find("errno=") == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, n);
  }
  ::close(fd);
  return reply;
}

// Value of the first line that starts with the key and an equals sign, or "" if there is none.
// Including the = keeps a key from matching a longer one that begins the same way:
// "last_handshake_time_sec=0" gives "0" only for the full name.
std::string field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

// Counted drops of the rule here and at the gateway.
long dropped() {
  // The command's output in the gateway is passed back through a file in /tmp, named by process
  // id.
  std::string file = "/tmp/pellix-lossy-count-" + std::to_string(::getpid());
  net->inGateway("nft list table inet " + table + " > " + file);
  std::ifstream in(file);
  std::string there((std::istreambuf_iterator<char>(in)), {});
  ::unlink(file.c_str());
  long total = 0;
  for (const std::string& listing : {slurp("nft list table inet " + table), there}) {
    // A listing contains "counter packets 123 bytes 4567"; skipping the 8 characters of "packets "
    // leaves atol at 123, where it stops at the space. The counts only accumulate, so callers take
    // the difference between two readings.
    auto at = listing.find("packets ");
    if (at != std::string::npos) total += std::atol(listing.c_str() + at + 8);
  }
  return total;
}

class Lossy : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before net, since a failed Network constructor leaves net null too and would
    // otherwise pass as a skip. Either outcome keeps the test body from running.
    if (!setupError.empty()) FAIL() << "network: " << setupError;
    if (!net) GTEST_SKIP() << "needs root inside tests/tools/netns-run";
  }
};

std::string randomBytes(std::size_t n, unsigned seed) {
  // The seed is fixed, so a failing run can be repeated with the same bytes.
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

// What the test server sends for a switch with a size and a non-JSON type.
std::string filler(std::size_t n) {
  std::string out(n, '\0');
  // The pattern repeats every 251 bytes, a prime, so data shifted by a power of two such as 4096
  // does not line up with itself and shows in the comparison.
  for (std::size_t i = 0; i < n; ++i) out[i] = char((i * 7) % 251);
  return out;
}

// An open can lose its probe to the link, or see a dropped send refused
// ("denied"); a few tries.
Json openTunnel(const std::string& id) {
  // An empty object reads as status 0, so the first try always happens. After three failures the
  // last reply is returned for the caller's assertion to print.
  Json opened = Json::object();
  for (int i = 0; i < 3 && opened.value("status", 0) != 200; ++i)
    opened = call({{"op", "open"}, {"id", id}, {"origin", kOrigin}, {"profile", net->profile()}});
  return opened;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Lossy, DownloadArrivesWhole) {
  Json opened = openTunnel("down");
  ASSERT_EQ(opened.value("status", 0), 200) << opened.dump();
  const std::size_t size = 20u << 20;
  net->control(
      "POST", "/switch",
      R"({"path":"/user_uploads/.*","content_type":"application/octet-stream","size":)" + std::to_string(size) + "}");
  long droppedBefore = dropped();
  auto started = std::chrono::steady_clock::now();
  int32_t length = 0, status = 0;
  char type[128] = {};
  Json request = {{"id", "down"},
                  {"token", "down"},
                  {"url", kOrigin + "/user_uploads/2/ab/cd/lossy.bin"},
                  {"authorization", net->authorization},
                  {"limit", size + 1}};
  uint8_t* bytes = PellixDownload(request.dump().c_str(), &length, &status, type);
  double took = secondsSince(started);
  // Reset before the assertions: a failed one leaves the test at once, and the switch would
  // otherwise stay on for the tests that follow.
  net->control("POST", "/reset");
  ASSERT_EQ(status, 200);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(std::size_t(length), size);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes), length) == filler(size)) << "download differs";
  PellixFree(bytes);
  // The link really lost datagrams meanwhile.
  long lost = dropped() - droppedBefore;
  // Even at 1500 bytes each, 20 MiB needs about 14000 datagrams, and a tenth of those is about
  // 1400. A count far below that would mean the loss rule was not applied to this traffic.
  EXPECT_GT(lost, 1000);
  std::printf("20 MiB down in %.1f s, %ld datagrams dropped\n", took, lost);
  EXPECT_EQ(call({{"op", "close"}, {"id", "down"}}), Json::object());
}

// The upload is checked by downloading it again, so both directions cross the lossy link. The
// function returns void because the ASSERT macros leave with a plain return.
void uploadAndCompare(std::size_t size) {
  Json opened = openTunnel("up");
  ASSERT_EQ(opened.value("status", 0), 200) << opened.dump();
  // Random content has no repeats to hide a lost, doubled or swapped block.
  std::string content = randomBytes(size, 11);
  std::string path = "/tmp/pellix-lossy-upload-" + std::to_string(::getpid()) + ".bin";
  std::ofstream(path, std::ios::binary) << content;
  long droppedBefore = dropped();
  auto started = std::chrono::steady_clock::now();
  Json uploaded = call({{"op", "upload"},
                        {"id", "up"},
                        {"token", "up"},
                        {"authorization", net->authorization},
                        {"path", path},
                        {"name", "lossy.bin"},
                        {"limit", size}});
  double took = secondsSince(started);
  ::unlink(path.c_str());
  ASSERT_EQ(uploaded.value("status", 0), 200) << uploaded.dump();
  long lost = dropped() - droppedBefore;
  EXPECT_GT(lost, 0);
  std::printf("%zu bytes up in %.1f s, %ld datagrams dropped\n", size, took, lost);

  // Back down, compared byte for byte with what went up.
  int32_t length = 0, status = 0;
  char type[128] = {};
  Json request = {{"id", "up"},
                  {"token", "back"},
                  {"url", kOrigin + uploaded["body"]["url"].get<std::string>()},
                  {"authorization", net->authorization},
                  {"limit", size + 1}};
  uint8_t* bytes = PellixDownload(request.dump().c_str(), &length, &status, type);
  ASSERT_EQ(status, 200);
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(bytes), length) == content) << "upload differs";
  PellixFree(bytes);
  EXPECT_EQ(call({{"op", "close"}, {"id", "up"}}), Json::object());
}

TEST_F(Lossy, UploadArrivesWhole) { uploadAndCompare(20u << 20); }

TEST_F(Lossy, LongPollOutlivesANewHandshake) {
  Json opened = openTunnel("poll");
  ASSERT_EQ(opened.value("status", 0), 200) << opened.dump();
  // The queue asks only for message events and the test sends none, so the poll can end only with
  // the heartbeat.
  Json queue = call({{"op", "send"},
                     {"id", "poll"},
                     {"method", "POST"},
                     {"url", kOrigin + "/api/v1/register"},
                     {"authorization", net->authorization},
                     {"form", {{"event_types", "[\"message\"]"}}}});
  ASSERT_EQ(queue.value("status", 0), 200) << queue.dump();
  std::string queueId = queue["body"]["queue_id"].get<std::string>();

  std::string before = uapi("get=1\n\n");
  // Saved while the peer still exists: removing it makes the gateway forget where the client is,
  // and it needs this address to start a handshake itself.
  std::string endpoint = field(before, "endpoint");
  ASSERT_FALSE(endpoint.empty()) << before;
  std::string peerHex = field(before, "public_key");

  auto started = std::chrono::steady_clock::now();
  auto poll = std::async(std::launch::async, [&] {
    return call({{"op", "send"},
                 {"id", "poll"},
                 {"method", "GET"},
                 {"url", kOrigin + "/api/v1/events?queue_id=" + queueId + "&last_event_id=-1"},
                 {"authorization", net->authorization}});
  });
  // Lets the poll reach the server first, so that the session is lost under a request already
  // waiting.
  std::this_thread::sleep_for(2s);

  // The gateway forgets its session with us and, told to keep the path
  // alive, starts a handshake of its own at once.
  ASSERT_NE(uapi("set=1\npublic_key=" + peerHex + "\nremove=true\n\n").find("errno=0"), std::string::npos);
  ASSERT_NE(uapi("set=1\npublic_key=" + peerHex + "\nallowed_ip=10.77.0.2/32\nendpoint=" + endpoint +
                 "\npersistent_keepalive_interval=1\n\n")
                .find("errno=0"),
            std::string::npos);
  bool handshaken = false;
  // Handshake messages are subject to the same loss and may need repeating, hence up to 20 s of
  // checks. The peer was added anew, so its handshake time starts at 0 and changes once a new
  // handshake completes.
  for (auto end = std::chrono::steady_clock::now() + 20s; !handshaken && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(200ms);
    handshaken = field(uapi("get=1\n\n"), "last_handshake_time_sec") != "0";
  }
  ASSERT_TRUE(handshaken) << "the gateway's new handshake did not complete";
  // A zero wait that times out means the poll is still pending, so it really spans the new
  // handshake.
  EXPECT_EQ(poll.wait_for(0s), std::future_status::timeout) << "the poll ended before the new handshake";

  // The heartbeat comes over the new session, on the poll's own connection.
  ASSERT_EQ(poll.wait_for(90s), std::future_status::ready);
  Json events = poll.get();
  EXPECT_EQ(events.value("status", 0), 200) << events.dump();
  EXPECT_EQ(events["body"]["events"].at(0)["type"], "heartbeat") << events.dump();
  // With the heartbeat set to 25 s, an answer in under 20 s would mean the poll was cut off or
  // answered early.
  EXPECT_GT(std::chrono::steady_clock::now() - started, 20s);

  // An ordinary request afterwards shows that the tunnel as a whole, and not just the waiting
  // connection, survived the new session.
  Json me = call({{"op", "send"},
                  {"id", "poll"},
                  {"method", "GET"},
                  {"url", kOrigin + "/api/v1/users/me"},
                  {"authorization", net->authorization}});
  EXPECT_EQ(me.value("status", 0), 200) << me.dump();
  EXPECT_EQ(call({{"op", "close"}, {"id", "poll"}}), Json::object());
}

}  // namespace
}  // namespace pellix::tunnel::e2e

// GoogleTest takes ownership of the environment and deletes it, so it is created with new and not
// freed here. It has to be registered before RUN_ALL_TESTS, which calls its SetUp ahead of the
// first test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new pellix::tunnel::e2e::LossyEnvironment);
  return RUN_ALL_TESTS();
}
