// Our device, gateway socket and stack against wireguard-go as an independent
// peer in a network namespace, with dnsmasq and a TCP server behind it.
// Needs root: the test moves itself into a fresh network namespace first, so
// its own side vanishes with it; the peer's side is described below.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "awg/crypto.h"
#include "awg/device.h"
#include "gateway/gateway_socket.h"
#include "net/stack.h"
#include "profile/profile.h"

namespace pellix::testing {
namespace {

using namespace std::chrono_literals;
using awg::crypto::Key;

// Set by main before any test starts. While it is false, each test skips itself and prints g_why.
// PeerNamespace::fail later reuses g_why to say which step of the setup broke.
bool g_ready = false;
std::string g_why;

std::string b64(const Key& k) {
  char out[64] = {};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), k.data(), 32);
  return out;
}
std::string hexKey(const Key& k) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (auto b : k) r += {d[b >> 4], d[b & 15]};
  return r;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool onPath(const char* tool) { return run(std::string("command -v ") + tool) == 0; }

// Everything the peer side consists of; torn down in reverse in the destructor.
// Every process it starts is killed by the kernel should this test die, and
// the namespace is held by one of them only (no bind mount), so nothing can
// outlive the test even when it crashes.
class PeerNamespace {
 public:
  static inline int instances = 0;
  const int instance = ++instances;
  // Unique per run and per test: the kernel may still be tearing down the last one.
  const std::string wg = "wgpx" + std::to_string(getpid() % 10'000'000) + "-" + std::to_string(instance % 100);
  const std::string veth = "pxv" + std::to_string(instance % 100);
  Key peerPriv, peerPub, ourPriv, ourPub;

  PeerNamespace() {
    awg::crypto::generateKeypair(peerPriv, peerPub);
    awg::crypto::generateKeypair(ourPriv, ourPub);
  }

  ~PeerNamespace() {
    for (auto it = _pids.rbegin(); it != _pids.rend(); ++it) {
      kill(*it, SIGTERM);
      for (int i = 0; i < 50 && waitpid(*it, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
      if (waitpid(*it, nullptr, WNOHANG) == 0) {
        kill(*it, SIGKILL);
        waitpid(*it, nullptr, 0);
      }
    }
    ::unlink(socketPath().c_str());
    awg::crypto::wipe(peerPriv);
    awg::crypto::wipe(ourPriv);
  }

  std::string socketPath() const { return "/var/run/wireguard/" + wg + ".sock"; }

  // Runs a shell command inside the peer's namespace; its exit status.
  int inPeer(const std::string& command) { return run("nsenter --net=" + _nsPath + " " + command); }

  bool up() {
    if (run("ip link set lo up") != 0) return fail("lo");
    if (!makeHolder()) return fail("namespace");
    std::string in = "nsenter --net=" + _nsPath + " ";
    if (run("ip link add " + veth + "a type veth peer name " + veth + "b netns " + std::to_string(_holder)) != 0)
      return fail("veth");
    if (run("ip addr add 10.231.0.1/24 dev " + veth + "a") || run("ip link set " + veth + "a up") ||
        run(in + "ip addr add 10.231.0.2/24 dev " + veth + "b") || run(in + "ip link set " + veth + "b up") ||
        run(in + "ip link set lo up"))
      return fail("addresses");
    spawn({"env", "WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1", "wireguard-go", "-f", wg});
    bool socketReady = false;
    for (int i = 0; i < 250 && !socketReady; ++i) {
      struct stat st;
      socketReady = ::stat(socketPath().c_str(), &st) == 0;
      if (!socketReady) std::this_thread::sleep_for(20ms);
    }
    if (!socketReady) return fail("wireguard-go socket");
    std::string reply = uapi("set=1\nprivate_key=" + hexKey(peerPriv) +
                             "\nlisten_port=51820\npublic_key=" + hexKey(ourPub) + "\nallowed_ip=10.232.0.2/32\n\n");
    if (reply.find("errno=0") == std::string::npos) return fail("uapi set: " + reply);
    if (run(in + "ip addr add 10.232.0.1/24 dev " + wg) || run(in + "ip link set " + wg + " up"))
      return fail("wg address");
    spawn({"python3", "-c",
           "import socket\n"
           "s=socket.socket()\n"
           "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
           "s.bind(('10.232.0.1',8080))\n"
           "s.listen()\n"
           "while True:\n"
           "  c,_=s.accept()\n"
           "  d=b''\n"
           "  while not d.endswith(b'\\n'):\n"
           "    x=c.recv(100)\n"
           "    if not x: break\n"
           "    d+=x\n"
           "  c.sendall(b'pong:'+d)\n"
           "  c.close()\n"});
    spawn({"dnsmasq", "-k", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--listen-address=10.232.0.1",
           "--bind-interfaces", "--address=/chat.pellix.test/10.232.0.1", "--pid-file", "--port=53", "--user=root",
           "--group=root"});             // no change of user: that would drop the death signal
    std::this_thread::sleep_for(500ms);  // let the server and dnsmasq bind
    return true;
  }

  std::string uapi(const std::string& request) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath().c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        reply.append(buf, static_cast<std::size_t>(n));
        if (reply.find("\n\n") != std::string::npos) break;
      }
    }
    ::close(fd);
    return reply;
  }

 private:
  bool fail(const std::string& what) {
    g_why = what;
    return false;
  }

  // A sleeping child in a network namespace of its own: the peer's namespace.
  bool makeHolder() {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      while (true) pause();
    }
    ::close(ready[1]);
    char ok = 'n';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (pid < 0) return false;
    _pids.insert(_pids.begin(), pid);  // killed last
    _holder = pid;
    _nsPath = "/proc/" + std::to_string(pid) + "/ns/net";
    return ok == 'y';
  }

  // Runs a program inside the peer's namespace; it dies with this process.
  void spawn(std::vector<std::string> args) {
    args.insert(args.begin(), {"nsenter", "--net=" + _nsPath, "--"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0) _pids.push_back(pid);
  }

  std::vector<pid_t> _pids;
  pid_t _holder = -1;
  std::string _nsPath;
};

std::string stateField(const std::string& state, const std::string& key) {
  auto at = state.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return state.substr(at, state.find('\n', at) - at);
}

std::string readAll(net::TcpStream& s, std::error_code& ec) {
  std::string got;
  std::uint8_t buf[1024];
  while (true) {
    auto n = s.read_some(buf, ec);
    if (ec || n == 0) return got;
    got.append(reinterpret_cast<char*>(buf), n);
  }
}

std::string neutralProfile(const PeerNamespace& peer, const std::string& extraPeerLines) {
  return "[Interface]\nPrivateKey = " + b64(peer.ourPriv) +
         "\nAddress = 10.232.0.2/32\nDNS = 10.232.0.1\nMTU = 1420\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n"
         "[Peer]\nPublicKey = " +
         b64(peer.peerPub) + "\nAllowedIPs = 10.232.0.0/24\nEndpoint = 10.231.0.2:51820\n" + extraPeerLines;
}

// wireguard-go starts the handshake; our device answers as responder.
TEST(DevicePeer, AnswersAHandshakeTheIndependentPeerStarts) {
  if (!g_ready) GTEST_SKIP() << g_why;
  PeerNamespace peer;
  ASSERT_TRUE(peer.up()) << g_why;
  auto parsed = profile::parseProfile(neutralProfile(peer, ""));
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  std::error_code ec;
  auto iface = net::Interface::create(parsed.profile.addrs, parsed.profile.mtu, ec);
  ASSERT_TRUE(iface);
  gateway::GatewaySocket gw(*net::IpAddress::parse("10.231.0.2"), 51820);
  awg::Device device(*iface, gw);
  ASSERT_FALSE(device.ipcSet(parsed.profile.config + "endpoint=" + gw.remote() + "\n"));
  ASSERT_FALSE(device.up());
  std::string port = stateField("\n" + device.ipcGet(), "listen_port");
  ASSERT_FALSE(port.empty());
  // Tell the peer where we are, then make it send to our address.
  auto reply = peer.uapi("set=1\npublic_key=" + hexKey(peer.ourPub) + "\nendpoint=10.231.0.1:" + port + "\n\n");
  ASSERT_NE(reply.find("errno=0"), std::string::npos) << reply;
  ASSERT_EQ(peer.inPeer("python3 -c \"import socket; s=socket.socket(2,2); s.sendto(b'x', ('10.232.0.2', 9))\""), 0);
  std::string ours;
  for (int i = 0; i < 100; ++i) {
    ours = stateField("\n" + device.ipcGet(), "last_handshake_time_sec");
    if (ours != "0") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(ours, "0");
  EXPECT_EQ(gw.sent(), 1u);  // the response; our side sent no initiation
  EXPECT_GE(gw.received(), 2u);
}

TEST(DevicePeer, HandshakeTcpAndDnsThroughWireguardGo) {
  if (!g_ready) GTEST_SKIP() << g_why;
  PeerNamespace peer;
  ASSERT_TRUE(peer.up()) << g_why;

  // A neutral profile: the peer speaks the plain protocol.
  std::string text = neutralProfile(peer, "PersistentKeepalive = 25\n");
  auto parsed = profile::parseProfile(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  const auto& p = parsed.profile;

  std::error_code ec;
  auto iface = net::Interface::create(p.addrs, p.mtu, ec);
  ASSERT_TRUE(iface) << ec.message();
  gateway::GatewaySocket gw(*net::IpAddress::parse(p.host), static_cast<std::uint16_t>(std::stoi(p.port)));
  {
    awg::Timing timing;
    timing.rekeyAfterTime = 2000ms;  // so the test sees a second handshake
    timing.rekeyTimeout = 1000ms;    // initiations are at least this far apart
    awg::Device device(*iface, gw, timing);
    std::string config = p.config + "endpoint=" + gw.remote() + "\n";
    ASSERT_FALSE(device.ipcSet(config));
    awg::crypto::wipe(config.data(), config.size());
    ASSERT_FALSE(device.up());

    auto scope = net::CancelScope::make();
    auto answers = iface->resolve("chat.pellix.test", p.dns, net::Clock::now() + 15s, scope, ec);
    ASSERT_EQ(answers.size(), 1u) << ec.message();
    EXPECT_EQ(answers[0].toString(), "10.232.0.1");
    EXPECT_NE(stateField("\n" + device.ipcGet(), "last_handshake_time_sec"), "0");
    EXPECT_GT(gw.sent(), 0u);
    EXPECT_GT(gw.received(), 0u);
    EXPECT_TRUE(gw.sentBatch());
    EXPECT_EQ(gw.issue(), "");

    auto stream = iface->connectTcp(answers[0], 8080, net::Clock::now() + 10s, scope->child(), ec);
    ASSERT_TRUE(stream) << ec.message();
    std::string ping = "ping " + std::string(3000, 'x') + "\n";  // more than one segment
    std::size_t written = 0;
    while (written < ping.size()) {
      auto n =
          stream->write_some({reinterpret_cast<const std::uint8_t*>(ping.data()) + written, ping.size() - written}, ec);
      ASSERT_FALSE(ec) << ec.message();
      written += n;
    }
    std::string got;
    std::uint8_t buf[1024];
    stream->setIoTimeout(10s);
    while (true) {
      auto n = stream->read_some(buf, ec);
      ASSERT_FALSE(ec) << ec.message();
      if (n == 0) break;
      got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got, "pong:" + ping);
    stream->close();

    // Past the rekey time the next data starts a new handshake, and traffic goes on.
    auto first = stateField("\n" + device.ipcGet(), "last_handshake_time_nsec") +
                 stateField("\n" + device.ipcGet(), "last_handshake_time_sec");
    std::this_thread::sleep_for(2300ms);
    auto again = iface->connectTcp(answers[0], 8080, net::Clock::now() + 10s, scope->child(), ec);
    ASSERT_TRUE(again) << ec.message();
    std::string line = "after rekey\n";
    again->write_some({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()}, ec);
    again->setIoTimeout(10s);
    EXPECT_EQ(readAll(*again, ec), "pong:" + line);
    std::string second;
    for (int i = 0; i < 100; ++i) {
      second = stateField("\n" + device.ipcGet(), "last_handshake_time_nsec") +
               stateField("\n" + device.ipcGet(), "last_handshake_time_sec");
      if (second != first) break;
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(second, first);
    again->close();

    // A port nobody listens on is refused through the tunnel.
    auto refused = iface->connectTcp(answers[0], 8081, net::Clock::now() + 10s, scope, ec);
    EXPECT_FALSE(refused);
    EXPECT_EQ(ec, std::errc::connection_refused);

    // Cancelling the scope ends a blocked read at once.
    auto idle = iface->connectTcp(answers[0], 8080, net::Clock::now() + 10s, scope->child(), ec);
    ASSERT_TRUE(idle) << ec.message();
    auto cancelScope = scope;
    std::thread canceller([cancelScope] {
      std::this_thread::sleep_for(200ms);
      cancelScope->cancel();
    });
    auto started = net::Clock::now();
    idle->read_some(buf, ec);
    canceller.join();
    EXPECT_EQ(ec, std::errc::operation_canceled);
    EXPECT_LT(net::Clock::now() - started, 3s);

    // The peer saw our handshake too.
    auto peerState = peer.uapi("get=1\n\n");
    EXPECT_NE(stateField(peerState, "last_handshake_time_sec"), "0");
    EXPECT_NE(stateField(peerState, "last_handshake_time_sec"), "");
  }
}

}  // namespace
}  // namespace pellix::testing

// Removes the peer sockets that killed runs of this test left behind.
void removeStaleSockets() {
  DIR* dir = ::opendir("/var/run/wireguard");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    auto dash = name.find('-');
    if (name.rfind("wgpx", 0) != 0 || dash == std::string::npos || name.size() < 10 ||
        name.substr(name.size() - 5) != ".sock")
      continue;
    std::string pid = name.substr(4, dash - 4);
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st;
    if (::stat(("/proc/" + pid).c_str(), &st) != 0) ::unlink(("/var/run/wireguard/" + name).c_str());
  }
  ::closedir(dir);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using pellix::testing::g_ready;
  using pellix::testing::g_why;
  if (geteuid() != 0) {
    g_why = "needs root";
  } else if (!pellix::testing::onPath("wireguard-go") || !pellix::testing::onPath("dnsmasq") ||
             !pellix::testing::onPath("ip") || !pellix::testing::onPath("nsenter")) {
    g_why = "needs wireguard-go, dnsmasq, ip and nsenter";
  } else if (unshare(CLONE_NEWNET) != 0) {  // before any thread starts
    g_why = "cannot make a network namespace";
  } else {
    g_ready = true;
    removeStaleSockets();
  }
  return RUN_ALL_TESTS();
}
