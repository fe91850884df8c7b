// The Windows end-to-end test's Linux half: inside netns-run it builds the
// network of the library's end-to-end test (wireguard-go, dnsmasq and the
// test chat server behind the tunnel) and runs tunnel_windows_e2e.exe under
// wine against it, in a wine prefix of its own whose wineserver (which owns
// wine's sockets) starts inside this namespace.
//
//   windows_e2e_harness PATH_TO_tunnel_windows_e2e.exe
//
// wine's crypt32 fills the machine's root store from /etc/ssl/certs, which
// netns-run points at the test CA; an empty folder is mounted over it first,
// so the program can show that the trust comes from the user's store.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "network.h"

namespace fs = std::filesystem;
using pellix::tunnel::e2e::Network;

namespace {

constexpr int kSkipped = 77;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: windows_e2e_harness PATH_TO_tunnel_windows_e2e.exe\n";
    return 2;
  }
  const std::string exe = argv[1];
  if (!fs::exists(exe)) {
    std::cout << "the Windows build is not there (scripts/build-windows.sh)\n";
    return kSkipped;
  }
  if (::geteuid() != 0 || !std::getenv("PELLIX_TEST_CA")) {
    std::cout << "needs root inside tests/tools/netns-run\n";
    return kSkipped;
  }
  if (run("command -v wine >/dev/null 2>&1") != 0) {
    std::cout << "wine is not installed\n";
    return kSkipped;
  }
  try {
    Network net;
    char dirTemplate[] = "/tmp/pellix-wine-e2e-XXXXXX";
    fs::path dir = ::mkdtemp(dirTemplate);
    write(dir / "profile.conf", net.profile());
    write(dir / "ca.b64", net.testCa);
    write(dir / "authorization", net.authorization);
    // The gateway under a name of its own, in the namespace's hosts file.
    std::ofstream("/etc/hosts", std::ios::app) << Network::kGatewayIp << " gateway.pellix.test\n";
    write(dir / "named.conf", net.profile("gateway.pellix.test:" + std::to_string(Network::kWireguardPort)));
    fs::create_directory(dir / "no-certs");
    if (::mount((dir / "no-certs").c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
      std::perror("mount");
      return 1;
    }
    ::setenv("WINEPREFIX", (dir / "prefix").c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    ::unsetenv("DISPLAY");
    run("wineboot -i >/dev/null 2>&1");
    std::string args = " Z:" + (dir / "profile.conf").string() + " Z:" + (dir / "ca.b64").string() +
                       " Z:" + (dir / "authorization").string() + " Z:" + (dir / "named.conf").string();
    int rc = run("wine '" + exe + "'" + args + " 2>" + (dir / "wine.log").string());
    run("wineserver -k >/dev/null 2>&1");
    ::umount("/etc/ssl/certs");
    if (rc != 0)
      std::cout << "wine's messages are in " << (dir / "wine.log") << "\n";
    else
      fs::remove_all(dir);
    return rc;
  } catch (const std::exception& e) {
    std::cout << "network: " << e.what() << "\n";
    return 1;
  }
}
