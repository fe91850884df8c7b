// The small value types of a server session, shared with the route gate.
#pragma once

#include <QUrl>

#include <array>
#include <string>
#include <string_view>

namespace pellix {

// How requests travel. The member name is part of stored keys.
enum class RouteMode { direct, amnezia };

constexpr std::string_view routeModeName(RouteMode mode) {
  constexpr std::array<std::string_view, 2> names = {"direct", "amnezia"};
  return names[static_cast<size_t>(mode)];
}

// "RouteMode.amnezia": for logs and test output.
inline std::string toString(RouteMode mode) { return "RouteMode." + std::string(routeModeName(mode)); }

// The discovered realm; made only by ZulipSession::discover.
struct Realm {
  QUrl origin;                 // canonical https origin, no path
  bool passwordLogin = false;  // e-mail and password sign-in is offered
};

}  // namespace pellix
