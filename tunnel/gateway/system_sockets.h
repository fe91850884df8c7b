// The system's sockets, started once before the first socket or name lookup
// (Windows needs that; elsewhere it does nothing). The platform file behind
// it is picked by CMake.
#pragma once

namespace pellix::gateway {

void startSystemSockets();

}  // namespace pellix::gateway
