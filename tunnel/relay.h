// The relay: one HTTP exchange through a tunnel for "send" and for the
// probe of "open". Only the tunnel's own server, only allowed API paths,
// only answers within their caps.
#pragma once

#include <memory>

#include "records.h"
#include "scope.h"
#include "tunnel.h"

namespace pellix::tunnel {

inline constexpr std::size_t kJsonCap = 8 * 1024 * 1024;
inline constexpr std::size_t kImageCap = 1024 * 1024;
inline constexpr const char* kUserAgent = "Pellix/0.9.1";

// Relays `call` (url, method, form, authorization) in `scope`.
Result relay(Tunnel& tunnel, const std::shared_ptr<Scope>& scope, const Call& call);

// The time limit "send" gives an exchange: long for the event long poll.
Clock::duration sendLimit(const Tunnel& tunnel, const Call& call);

// application/x-www-form-urlencoded, keys in sorted order.
std::string formBody(const std::map<std::string, std::string>& form);

// Whether an Authorization value is safe to send: printable ASCII and spaces.
bool safeHeaderValue(std::string_view value);

// The error word of a failed exchange.
std::string transportWord(const http::Failure& failure);

}  // namespace pellix::tunnel
