// Address rules: the server origin of a tunnel, the addresses a relayed
// request may name, and the download addresses under /user_uploads/.
// Each checker hands back the exact bytes that will be sent as the target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellix::tunnel {

// An https origin: "https://" and a host name, with an optional port.
struct Origin {
  std::string text;  // as given, e.g. "https://chat.example.com:8443"
  std::string host;
  std::uint16_t port = 443;
};

// The fixed origin of the local development server; the only origin
// whose "open" may bring its own certificate authority.
inline constexpr std::string_view kLabOrigin = "https://lab.pellix.localhost:18443";

// Nothing unless `text` is exactly "https://" + host name [":" port].
std::optional<Origin> parseOrigin(std::string_view text);

// A request address split on the tunnel's origin.
struct Target {
  std::string path;   // as written, starting with "/"
  std::string query;  // after "?", as written
  bool hasQuery = false;
  std::string target() const { return hasQuery ? path + "?" + query : path; }
};

// A relayed request's address: on the origin, printable ASCII only, no
// user information, no fragment, and a path that needs no escaping.
std::optional<Target> requestTarget(std::string_view url, const Origin& origin);

// A download address: an upload of the origin's server, no query or
// fragment, no escaped slash, no dot segments, no control characters.
std::optional<Target> uploadTarget(std::string_view url, const Origin& origin);
inline bool validUpload(std::string_view url, const Origin& origin) { return uploadTarget(url, origin).has_value(); }

// Whether the text holds no control character (C0, DEL or, in UTF-8, C1).
bool freeOfControls(std::string_view text);

}  // namespace pellix::tunnel
