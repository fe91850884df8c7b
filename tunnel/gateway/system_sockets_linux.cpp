#include "gateway/system_sockets.h"

namespace pellix::gateway {

// POSIX sockets need no start.
void startSystemSockets() {}

}  // namespace pellix::gateway
