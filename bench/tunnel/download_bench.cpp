// Download throughput through our tunnel (our device + the user-space
// stack) beside wireguard-go as a client with the kernel's TCP stack, both
// to the same gateway and test chat server, with the same HTTP/TLS code on
// top. Run as root inside tests/tools/netns-run; prints MB/s and the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "e2e/network.h"
#include "http/client.h"
#include "pellixawg.h"

using namespace pellix::tunnel;
using Json = nlohmann::json;

namespace {

// Both the origin the tunnel is opened for and the prefix of the download URL; the baseline names
// the same host through config.host.
const std::string kOrigin = "https://chat.pellix.test";

// Makes one request through the library's C interface. Json::parse builds its own values, so the
// reply buffer can be freed before the result is returned.
Json call(const Json& request) {
  char* reply = PellixCall(request.dump().c_str());
  Json out = Json::parse(reply);
  PellixFree(reply);
  return out;
}

// Lets the HTTP client run over a kernel TCP socket. The object owns the descriptor it is given
// and closes it when destroyed.
class KernelSocket final : public http::ByteStream {
 public:
  explicit KernelSocket(int fd) : _fd(fd) {}
  ~KernelSocket() override { ::close(_fd); }
  std::size_t readSome(void* d, std::size_t n, std::error_code& ec) override {
    ssize_t got = ::recv(_fd, d, n, 0);
    // Only a negative result is an error. A zero from recv means the peer closed its side, and it
    // is passed on as zero bytes with ec untouched.
    if (got < 0) ec = std::make_error_code(std::errc::connection_aborted);
    return got < 0 ? 0 : std::size_t(got);
  }
  std::size_t writeSome(const void* d, std::size_t n, std::error_code& ec) override {
    // Without MSG_NOSIGNAL, a send to a connection the peer has closed would raise SIGPIPE and end
    // the whole benchmark instead of returning an error.
    ssize_t put = ::send(_fd, d, n, MSG_NOSIGNAL);
    if (put <= 0) ec = std::make_error_code(std::errc::connection_aborted);
    return put <= 0 ? 0 : std::size_t(put);
  }
  // Shutdown, not close: it ends a recv that is blocked on the socket, while the descriptor number
  // stays reserved until the destructor.
  void abort() override { ::shutdown(_fd, SHUT_RDWR); }

 private:
  int _fd;
};

// Datagrams this namespace dropped for a full receive buffer: each one costs
// TCP a recovery, so it tells a buffer or draining problem from a slow stack.
long udpReceiveBufferDrops() {
  // The kernel prints two "Udp:" lines, column names first and then values. The counter runs on
  // for the life of the namespace, so callers subtract two readings.
  std::ifstream snmp("/proc/net/snmp");
  std::string line, names;
  while (std::getline(snmp, line)) {
    if (line.rfind("Udp:", 0) != 0) continue;
    if (names.empty()) {
      names = line;
      continue;
    }
    std::istringstream n(names), v(line);
    std::string name, value;
    // Both lines start with the "Udp:" word, so reading one word from each keeps names and values
    // in step without skipping the prefix.
    while (n >> name && v >> value)
      if (name == "RcvbufErrors") return std::stol(value);
  }
  return 0;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // 33554432 bytes, which stays under the 52428800 byte limit given to the download request below.
  const std::size_t size = 32u << 20;
  // Exits with a code other than the 1 used for failures, so a caller can tell a wrong environment
  // from a failed run.
  if (::geteuid() != 0 || !std::getenv("PELLIX_TEST_CA")) {
    std::fprintf(stderr, "run as root inside tests/tools/netns-run\n");
    return 77;
  }
  e2e::Network net;
  net.addKernelPeer();

  Json opened = call({{"op", "open"}, {"id", "bench"}, {"origin", kOrigin}, {"profile", net.profile()}});
  if (opened.value("status", 0) != 200) {
    std::fprintf(stderr, "open failed: %s\n", opened.dump().c_str());
    return 1;
  }
  std::string content(size, '\0');
  // The fixed seed gives the same content on every run, and pseudo-random bytes leave compression
  // nothing to gain.
  std::mt19937_64 gen(1);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(content.data() + i, &v, 8);
  }
  std::string path = "/tmp/pellix-bench-" + std::to_string(::getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload is asked to read it.
  std::ofstream(path, std::ios::binary) << content;
  Json up = call({{"op", "upload"},
                  {"id", "bench"},
                  {"token", "b"},
                  {"authorization", net.authorization},
                  {"path", path},
                  {"name", "bench.bin"},
                  {"limit", size}});
  ::unlink(path.c_str());
  if (up.value("status", 0) != 200) {
    std::fprintf(stderr, "upload failed: %s\n", up.dump().c_str());
    return 1;
  }
  std::string target = up["body"]["url"].get<std::string>();

  // Ours: the library's download export.
  double ours = 0;
  long dropsBefore = udpReceiveBufferDrops();
  for (int i = 0; i < rounds; ++i) {
    Json request = {{"id", "bench"},
                    {"token", "d"},
                    {"url", kOrigin + target},
                    {"authorization", net.authorization},
                    {"limit", 52428800}};
    int32_t length = 0, status = 0;
    char type[128];
    auto start = std::chrono::steady_clock::now();
    // The clock covers the whole export call. The comparison with the expected content comes after
    // it is stopped.
    uint8_t* bytes = PellixDownload(request.dump().c_str(), &length, &status, type);
    double t = seconds(std::chrono::steady_clock::now() - start);
    // The order matters: the null and length tests come first, so memcmp never reads through a
    // null pointer or past a shorter result.
    bool exact = bytes && std::size_t(length) == size && std::memcmp(bytes, content.data(), size) == 0;
    PellixFree(bytes);
    if (status != 200 || !exact) {
      std::fprintf(stderr, "our download failed: %d\n", status);
      return 1;
    }
    ours += t;
  }

  long oursDrops = udpReceiveBufferDrops() - dropsBefore;

  // Baseline: wireguard-go with the kernel's TCP stack, same HTTP and TLS code.
  http::ClientConfig config;
  config.host = "chat.pellix.test";
  config.port = 443;
  config.tls = http::TlsConfig::system();
  // The host name is ignored and the gateway-side address is dialled directly, so no name lookup
  // enters the timing.
  config.dial = [](const std::string&, std::uint16_t port, const std::shared_ptr<Scope>&) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, e2e::Network::kTunnelIp, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      throw http::Failure("unavailable");
    }
    return std::make_shared<KernelSocket>(fd);
  };
  auto client = http::Client::make(std::move(config));
  auto root = Scope::makeRoot();
  double kernel = 0;
  for (int i = 0; i < rounds; ++i) {
    http::Request request;
    request.method = "GET";
    request.target = target;
    // Asks for an unencoded body, so what arrives can be compared byte for byte with the uploaded
    // content.
    request.headers = {{"Authorization", net.authorization}, {"Accept-Encoding", "identity"}};
    auto start = std::chrono::steady_clock::now();
    auto response = client->send(request, root->child(std::chrono::seconds(60)));
    std::string body;
    // Reserving once avoids regrowing and copying a 32 MiB string while the clock runs.
    body.reserve(size + 1);
    auto read = response->read(body, size + 1);
    double t = seconds(std::chrono::steady_clock::now() - start);
    if (response->status() != 200 || read != http::Response::Read::done || body != content) {
      std::fprintf(stderr, "kernel download failed\n");
      return 1;
    }
    kernel += t;
  }
  // With readings of 10, 14 and 15, our rounds are charged 4 drops and the baseline 1.
  long kernelDrops = udpReceiveBufferDrops() - dropsBefore - oursDrops;
  call({{"op", "close"}, {"id", "bench"}});

  // Rates use decimal megabytes although the size is printed in MiB: five rounds are 167.8 MB, so
  // 2 seconds in total gives 83.9 MB/s.
  double mb = double(size) * rounds / 1e6;
  std::printf("download of %zu MiB x %d\n", size >> 20, rounds);
  std::printf("  our tunnel (device + user-space stack): %8.1f MB/s\n", mb / ours);
  std::printf("  baseline (wireguard-go + kernel TCP):   %8.1f MB/s\n", mb / kernel);
  // Both sides moved the same number of bytes, so the inverse ratio of times is the ratio of
  // speeds; above 1 means ours was faster.
  std::printf("  ratio ours / baseline:                  %8.2f\n", kernel / ours);
  std::printf("  datagrams dropped, receive buffer full: %ld ours, %ld baseline\n", oursDrops, kernelDrops);
  return 0;
}
