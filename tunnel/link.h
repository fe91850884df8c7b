// Building the device side of a tunnel: the stack's interface, the gateway
// socket, the AmneziaWG device and the HTTP client that dials through them.
#pragma once

#include <memory>
#include <string>

#include "http/tls.h"
#include "net/ip_address.h"
#include "profile/profile.h"
#include "tunnel.h"

namespace pellix::tunnel {

// Brings `tunnel` up towards one gateway address; "" or the error word.
// `tunnel.origin` is set already.
std::string start(Tunnel& tunnel, std::shared_ptr<http::TlsConfig> tls, const profile::Profile& profile,
                  const net::IpAddress& gateway);

}  // namespace pellix::tunnel
