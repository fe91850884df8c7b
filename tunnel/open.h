// The "open" procedure: check the origin, parse the profile, find the
// gateway, try at most two of its addresses, probe the server through each
// tunnel, explain a failure, and register the working tunnel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/tls.h"
#include "net/ip_address.h"
#include "records.h"
#include "tunnel.h"

namespace pellix::tunnel {

struct RealmTls {
  std::string error;  // "" on success
  Origin origin;
  std::shared_ptr<http::TlsConfig> tls;
};

// The origin and the TLS configuration for it ("ca": Base64 DER of one
// authority, only for the lab origin).
RealmTls realmTLS(const std::string& origin, const std::string& ca);

// The gateway's addresses: an IP literal itself, else the system resolver's
// answers for both families in its order (zoned ones left out); empty when
// the lookup fails or takes longer than `limit`.
std::vector<net::IpAddress> lookupGateway(const std::string& host,
                                          std::chrono::milliseconds limit = std::chrono::seconds(7));

// The system resolver's answers for both families, in its order, without
// zoned addresses; empty when it fails. Blocks for as long as it takes.
std::vector<net::IpAddress> systemResolve(const std::string& host);

// At most two addresses to try, preferring one of each family; a single
// usable address fills both slots. Empty when none is usable.
std::vector<net::IpAddress> candidates(const std::vector<net::IpAddress>& addresses);

// The word that explains a probe that failed with "unavailable" or "dns".
std::string connectionFailure(const Tunnel& tunnel);

// Whether a device state text shows a completed handshake.
bool handshakeCompleted(const std::string& state);

// Judges the probe's answer; "" when it confirms the origin.
std::string judgeSettings(const Result& answer, const std::string& origin);

Result openTunnel(const Call& call);

}  // namespace pellix::tunnel
