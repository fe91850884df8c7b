#include <winsock2.h>

#include <mutex>

#include "gateway/system_sockets.h"

namespace pellix::gateway {

// Winsock for the life of the process: the library never stops it, since a
// tunnel may be open until the process ends.
void startSystemSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace pellix::gateway
