// The AmneziaWG profile parser: strict reading of a ".conf" text into what
// the stack and the device need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_address.h"

namespace pellix::profile {

struct Profile {
  std::vector<net::IpAddress> addrs;  // the interface's own addresses, 1 to 8
  std::vector<net::IpAddress> dns;    // DNS servers, 1 to 6, reached through the tunnel
  std::vector<net::IpPrefix> routes;  // AllowedIPs with host bits cleared, 1 to 1,024
  std::string host;                   // the gateway's host (name or IP literal), as written
  std::string port;                   // the gateway's port, decimal, as written
  std::string config;                 // device configuration text, without the endpoint line
  int mtu = 1280;                     // 576 to 9,000

  Profile() = default;
  Profile(const Profile&) = default;
  Profile(Profile&&) = default;
  // Assignments wipe the text they replace.
  Profile& operator=(const Profile& other);
  Profile& operator=(Profile&& other) noexcept;
  // Wipes the configuration text (it holds the private key).
  ~Profile();
};

struct ProfileResult {
  std::string error;  // "" on success, else "profile", "unsupported", "route" or "dns"
  Profile profile;    // valid only when error is empty
  bool ok() const { return error.empty(); }
};

// Parses a profile text; the caller keeps (and wipes) its buffer.
ProfileResult parseProfile(std::string_view text);

// 64 lower-case hex digits of a strict Base64 32-byte non-zero key, or nothing.
std::optional<std::string> key(std::string_view text);

// Whether an I-value is an acceptable special packet template.
bool boundedSpec(std::string_view text);

// Whether `address` may be reached through this profile's tunnel.
bool permits(const Profile& profile, const net::IpAddress& address);

}  // namespace pellix::profile
