// The two closed sets of client failures. Both are thrown as the enumeration
// value itself (`throw Fault::login;`) and caught by value.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pellix {

// Declaration order matters: it is the order a tunnel error word is matched in.
enum class Fault {
  profile,
  profileRead,
  unsupported,
  dns,
  route,
  endpoint,
  handshake,
  unconfirmed,
  tunnelServer,
  gateway,
  storage,
  unavailable,
  vpnRequired,
  realmMismatch,
  login,
  stale,
  malformed,
  rate,
  rejected,
  queue,
  certificate,
};

inline constexpr std::array<std::string_view, 21> kFaultNames = {
    "profile",     "profileRead",  "unsupported", "dns",     "route",       "endpoint",    "handshake",
    "unconfirmed", "tunnelServer", "gateway",     "storage", "unavailable", "vpnRequired", "realmMismatch",
    "login",       "stale",        "malformed",   "rate",    "rejected",    "queue",       "certificate",
};

// The member's own name, as it travels on the tunnel library's wire.
constexpr std::string_view faultName(Fault f) { return kFaultNames[static_cast<size_t>(f)]; }

// "Fault.vpnRequired": for logs and test output.
inline std::string toString(Fault f) { return "Fault." + std::string(faultName(f)); }

// The sign-in is gone or belongs to someone else now: nothing the session
// fetched can be trusted any longer.
inline constexpr bool isLoginOrStale(Fault f) { return f == Fault::login || f == Fault::stale; }

// A tunnel library error word: exact, case-sensitive match; anything else is
// `unavailable`.
constexpr Fault faultFromWord(std::string_view word) {
  for (size_t i = 0; i < kFaultNames.size(); ++i) {
    if (kFaultNames[i] == word) return static_cast<Fault>(i);
  }
  return Fault::unavailable;
}

enum class FileIssue {
  cancelled,
  complex,
  encrypted,
  external,
  invalid,
  large,
  missing,
  offline,
  unsupported,
};

constexpr std::string_view fileIssueName(FileIssue i) {
  constexpr std::array<std::string_view, 9> names = {
      "cancelled", "complex", "encrypted", "external", "invalid", "large", "missing", "offline", "unsupported",
  };
  return names[static_cast<size_t>(i)];
}

inline std::string toString(FileIssue i) { return "FileIssue." + std::string(fileIssueName(i)); }

}  // namespace pellix
