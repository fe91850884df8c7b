/*
 * Builds a small WireGuard test network out of real processes and takes it down again. The
 * constructor works in a fixed order, each stage resting on earlier ones: keys, a holder process
 * whose network namespace plays the gateway, a veth pair, wireguard-go, dnsmasq, two chat servers
 * and two UDP helpers. Long-running children start through spawn, which records their pids for the
 * destructor, while short commands go through std::system or slurp. Gateway commands enter the
 * namespace through _holder's /proc entry, so that process has to outlive them. Logs, scripts and
 * server state live under _dir, which the destructor removes last.
 */
#include "network.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef PELLIX_SOURCE_DIR
#error "PELLIX_SOURCE_DIR must name the source tree"
#endif

namespace pellix::tunnel::e2e {

namespace {

std::string b64(const unsigned char* p, std::size_t n) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. For a 32-byte key the
  // buffer is 4 * 11 + 1 = 45 bytes, and the returned length cuts it to 44.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, int(n)));
  return out;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // High nibble first, so byte 0xa7 becomes "a7".
  for (std::size_t i = 0; i < n; ++i) out += {d[p[i] >> 4], d[p[i] & 15]};
  return out;
}

// Takes the result of std::system, which is nonzero when the command fails, is killed by a signal
// or cannot be started.
void must(int status, const std::string& what) {
  if (status != 0) throw std::runtime_error("failed: " + what);
}

// Polls every 50 ms on the steady clock, which wall-clock changes do not move. The limit is
// checked only between calls, so a slow `ready` can overrun it.
bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Returns standard output only and drops the exit status, so callers judge success by the text. A
// command that cannot be started and one that prints nothing both give an empty string. The
// trailing newline is kept.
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

}  // namespace

Keys Keys::make() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  unsigned char priv[32], pub[32];
  std::size_t n = 32;
  EVP_PKEY_get_raw_private_key(key, priv, &n);
  // The length is in/out: buffer size going in, bytes written coming out. It is set again so the
  // second call sees the full size of its own buffer.
  n = 32;
  EVP_PKEY_get_raw_public_key(key, pub, &n);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  // The order must match the fields of Keys. The Base64 forms go into the client profile, the hex
  // forms into wireguard-go's configuration protocol.
  return {b64(priv, 32), b64(pub, 32), hex(priv, 32), hex(pub, 32)};
}

// Starts a child and returns at once, so a caller that needs the program to be ready has to wait
// for a sign of it. nsenter replaces itself with the program, so the recorded pid is the program's
// own and signals reach it directly.
pid_t Network::spawn(const std::vector<std::string>& argv, const std::string& log, bool gateway) {
  std::vector<std::string> full;
  if (gateway) {
    full = {"nsenter", "--net=/proc/" + std::to_string(_holder) + "/ns/net"};
  }
  full.insert(full.end(), argv.begin(), argv.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    // The pointers refer to strings in `full`, which stays alive until execvp replaces the
    // process, and the list must end in a null pointer. If the program cannot be run, the child
    // leaves with 127 through _exit, which skips the exit handlers and stream buffers copied from
    // the parent.
    std::vector<char*> args;
    for (auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  _children.push_back(pid);
  return pid;
}

int Network::inGateway(const std::string& command) const {
  // The command sits inside single quotes for the outer shell, so it must not contain one itself.
  // The result is a wait status: exit code 1 arrives as 256, and 0 means success.
  std::string full = "nsenter --net=/proc/" + std::to_string(_holder) + "/ns/net sh -c '" + command + "'";
  return std::system(full.c_str());
}

std::string Network::control(const std::string& method, const std::string& path, const std::string& body) const {
  // The port is read from the server's ready file on each call, so this works only once that file
  // exists. The constructor waits for it before its own call.
  std::ifstream ready(serverDir + "/ready.json");
  std::string text((std::istreambuf_iterator<char>(ready)), {});
  auto at = text.find("\"control_port\":");
  // The searched key is 15 characters long, so parsing starts just after the colon. atoi skips
  // blanks and stops at the first non-digit: `"control_port": 4000,` gives 4000.
  int port = std::atoi(text.c_str() + at + 15);
  std::string script = _dir + "/control.py";
  // The temporary stream closes at the end of the statement, so the script is on disk before
  // python3 reads it. urlopen raises on HTTP error statuses and the trace goes to stderr, so a
  // refused request comes back as an empty string.
  std::ofstream(script) << "import sys, urllib.request\n"
                           "data = sys.stdin.buffer.read() if sys.argv[2] == 'POST' else None\n"
                           "req = urllib.request.Request(sys.argv[1], data=data, method=sys.argv[2])\n"
                           "print(urllib.request.urlopen(req, timeout=10).read().decode())\n";
  std::string bodyFile = _dir + "/control-body";
  // The body travels through a file and standard input, which keeps its quotes and newlines away
  // from the shell.
  std::ofstream(bodyFile) << body;
  return slurp("nsenter --net=/proc/" + std::to_string(_holder) + "/ns/net python3 " + script + " http://" + kTunnelIp +
               ":" + std::to_string(port) + path + " " + method + " < " + bodyFile);
}

Network::Network() {
  std::random_device rd;
  // At most five digits, so an interface name such as "pxc12345" has 8 characters, within Linux's
  // limit of 15.
  _suffix = std::to_string(rd() % 100000);
  char dir[] = "/tmp/pellix-e2e-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
  _dir = dir;
  _client = Keys::make();
  _gateway = Keys::make();

  // The gateway's namespace, held open by a process that dies with us.
  std::string ours = slurp("readlink /proc/self/ns/net");
  _holder = spawn({"unshare", "--net", "sleep", "infinity"}, _dir + "/holder.log", false);
  // spawn returns before unshare has made the new namespace. Until the holder's link differs from
  // ours, nsenter would enter the test's own namespace.
  if (!waitFor([&] { return slurp("readlink /proc/" + std::to_string(_holder) + "/ns/net") != ours; },
               std::chrono::seconds(5)))
    throw std::runtime_error("gateway namespace");

  // The "internet" between us and the gateway.
  std::string here = "pxc" + _suffix, there = "pxg" + _suffix, wg = "pxw" + _suffix;
  must(std::system(("ip link add " + here + " type veth peer name " + there).c_str()), "veth");
  // Only this end is recorded, because deleting one end of a veth pair removes the other too.
  _links.push_back(here);
  must(std::system(("ip link set " + there + " netns " + std::to_string(_holder)).c_str()), "veth move");
  must(std::system(("ip addr add 192.168.77.1/24 dev " + here + " && ip link set " + here + " up").c_str()), "veth up");
  // After the move the other end is visible only inside the gateway namespace, so it has to be
  // configured from there.
  must(inGateway("ip link set lo up && ip addr add " + std::string(kGatewayIp) + "/24 dev " + there +
                 " && ip link set " + there + " up"),
       "gateway veth");

  // The peer.
  ::setenv("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD", "1", 1);
  // With -f it stays in the foreground, so the pid spawn recorded remains the one to stop.
  spawn({"wireguard-go", "-f", wg}, _dir + "/wireguard-go.log", true);
  // A network namespace does not separate the file system, so this socket can be seen and used
  // from the test's side.
  std::string sock = "/var/run/wireguard/" + wg + ".sock";
  if (!waitFor([&] { return exists(sock); }, std::chrono::seconds(10)))
    throw std::runtime_error("wireguard-go did not start (see " + _dir + "/wireguard-go.log)");
  std::ostringstream config;
  // No endpoint is given for the client: the gateway learns it from the client's handshake. The
  // blank line ends the request.
  config << "set=1\nprivate_key=" << _gateway.privateHex << "\nlisten_port=" << kWireguardPort
         << "\npublic_key=" << _client.publicHex << "\nallowed_ip=10.77.0.2/32\n\n";
  configure(sock, config.str());
  _wg = wg;
  // The address must exist before dnsmasq and the chat servers start, since they bind to it.
  must(inGateway("ip addr add " + std::string(kTunnelIp) + "/24 dev " + wg + " && ip link set " + wg + " mtu 1420 up"),
       "tunnel interface");

  // DNS inside the tunnel.
  spawn({"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
         "--listen-address=" + std::string(kTunnelIp), "--bind-interfaces", "--user=root",
         "--pid-file=" + _dir + "/dnsmasq.pid", "--address=/chat.pellix.test/" + std::string(kTunnelIp),
         "--address=/lab.pellix.localhost/" + std::string(kTunnelIp), "--address=/outside.pellix.test/10.99.0.1"},
        _dir + "/dnsmasq.log", true);

  // The chat server behind the tunnel.
  serverDir = _dir + "/server";
  spawn({"python3", std::string(PELLIX_SOURCE_DIR) + "/tests/server/chat_server.py", "--state", serverDir, "--host",
         "chat.pellix.test", "--port", "443", "--untrusted-port", "8443", "--bind", kTunnelIp},
        _dir + "/server.log", true);
  // The lab origin's server, and an authority that did not sign it.
  labDir = _dir + "/lab";
  spawn({"python3", std::string(PELLIX_SOURCE_DIR) + "/tests/server/chat_server.py", "--state", labDir, "--host",
         "lab.pellix.localhost", "--port", "18443", "--untrusted-port", "0", "--bind", kTunnelIp},
        _dir + "/lab.log", true);
  must(
      std::system(
          ("openssl x509 -in \"$PELLIX_TEST_CA\" -outform DER 2>/dev/null | base64 -w0 > " + _dir + "/ca.b64").c_str()),
      "test CA");
  must(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=Other -addext basicConstraints=critical,CA:TRUE -keyout " +
                    _dir + "/other.key -outform DER -out " + _dir + "/other.der 2>/dev/null && base64 -w0 " + _dir +
                    "/other.der > " + _dir + "/other.b64")
                       .c_str()),
       "other CA");
  // Reading with >> stops at white space. base64 -w0 writes one unbroken line, so the whole
  // certificate is taken.
  std::ifstream(_dir + "/ca.b64") >> testCa;
  std::ifstream(_dir + "/other.b64") >> otherCa;
  if (!waitFor([&] { return exists(serverDir + "/ready.json") && exists(labDir + "/ready.json"); },
               std::chrono::seconds(20)))
    throw std::runtime_error("chat server did not start (see " + _dir + "/server.log)");

  // Gateways that misbehave: one swallows every datagram, one echoes them.
  std::string drop = _dir + "/drop.py", echo = _dir + "/echo.py";
  // Both helpers bind the gateway's veth address, outside the tunnel, so a profile can name them
  // as its endpoint.
  std::ofstream(drop) << "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                      << "s.bind(('" << kGatewayIp << "', " << kDropPort << "))\n"
                      << "while True:\n    s.recvfrom(65536)\n";
  std::ofstream(echo) << "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                      << "s.bind(('" << kGatewayIp << "', " << kEchoPort << "))\n"
                      << "while True:\n    d, a = s.recvfrom(65536)\n    s.sendto(d, a)\n";
  spawn({"python3", drop}, _dir + "/drop.log", true);
  spawn({"python3", echo}, _dir + "/echo.log", true);

  // The user the tests sign in as: the first one of the test server.
  auto state = nlohmann::json::parse(control("GET", "/state"), nullptr, false);
  // Parsing runs with exceptions off, so an empty or broken reply from control gives a discarded
  // value and is reported here.
  if (state.is_discarded() || !state.contains("users")) throw std::runtime_error("server state");
  std::string pair =
      state["users"][0]["email"].get<std::string>() + ":" + state["users"][0]["api_key"].get<std::string>();
  // HTTP Basic form, the Base64 of "email:key"; "a:b" would become "Basic YTpi".
  authorization = "Basic " + b64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size());
}

// Sends one request to a wireguard-go control socket and reads one reply. A reply without
// "errno=0" throws, including the empty one left when the script itself fails.
void Network::configure(const std::string& sock, const std::string& text) {
  std::string uapi = _dir + "/uapi.py";
  std::ofstream(uapi) << "import socket, sys\n"
                         "s = socket.socket(socket.AF_UNIX)\n"
                         "s.connect(sys.argv[1])\n"
                         "s.sendall(sys.stdin.read().encode())\n"
                         "print(s.recv(4096).decode())\n";
  std::string file = _dir + "/uapi.txt";
  std::ofstream(file) << text;
  std::string reply = slurp("python3 " + uapi + " " + sock + " < " + file);
  if (reply.find("errno=0") == std::string::npos) throw std::runtime_error("wireguard-go config: " + reply);
}

void Network::addKernelPeer() {
  Keys kernel = Keys::make();
  // The request does not ask to replace peers, so this one is added beside the first client. It
  // needs _wg, which the constructor sets.
  configure("/var/run/wireguard/" + _wg + ".sock",
            "set=1\npublic_key=" + kernel.publicHex + "\nallowed_ip=" + kKernelClientIp + "/32\n\n");
  std::string wg = "pxk" + _suffix;
  spawn({"wireguard-go", "-f", wg}, _dir + "/wireguard-go-kernel.log", false);
  std::string sock = "/var/run/wireguard/" + wg + ".sock";
  if (!waitFor([&] { return exists(sock); }, std::chrono::seconds(10)))
    throw std::runtime_error("second wireguard-go did not start");
  // This side knows the gateway's endpoint, so it can start the handshake. Its allowed range
  // covers the whole tunnel subnet, while the gateway accepts just the one address from it.
  configure(sock, "set=1\nprivate_key=" + kernel.privateHex + "\npublic_key=" + _gateway.publicHex + "\nendpoint=" +
                      kGatewayIp + ":" + std::to_string(kWireguardPort) + "\nallowed_ip=10.77.0.0/24\n\n");
  must(std::system(
           ("ip addr add " + std::string(kKernelClientIp) + "/24 dev " + wg + " && ip link set " + wg + " mtu 1380 up")
               .c_str()),
       "kernel peer interface");
}

Network::~Network() {
  // The children are signalled newest first, so the namespace holder comes last. Signalling them
  // all before waiting lets them shut down in parallel.
  for (auto it = _children.rbegin(); it != _children.rend(); ++it) ::kill(*it, SIGTERM);
  for (pid_t pid : _children) {
    // A child gets 20 polls of 50 ms, about one second, to stop by itself. Then SIGKILL is sent,
    // and another second is left to reap it.
    for (int i = 0; i < 40; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      if (i == 20) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The pair may already have gone with the gateway's namespace, so the error text is discarded.
  for (const std::string& link : _links) std::system(("ip link del " + link + " 2>/dev/null").c_str());
  std::system(("rm -rf " + _dir).c_str());
}

std::string Network::profile(const std::string& endpoint, const std::string& dns) const {
  std::ostringstream p;
  p << "[Interface]\n"
    << "PrivateKey = " << _client.privateB64 << "\n"
    << "Address = 10.77.0.2/32\n"
    << "DNS = " << (dns.empty() ? kTunnelIp : dns) << "\n"
    << "MTU = 1380\n"
    << "Jc = 0\nJmin = 0\nJmax = 0\nS1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n"
    << "\n[Peer]\n"
    << "PublicKey = " << _gateway.publicB64 << "\n"
    << "AllowedIPs = 10.77.0.0/24\n"
    << "Endpoint = " << (endpoint.empty() ? std::string(kGatewayIp) + ":" + std::to_string(kWireguardPort) : endpoint)
    << "\n";
  return p.str();
}

}  // namespace pellix::tunnel::e2e
