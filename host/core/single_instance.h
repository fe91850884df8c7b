// The single-instance rule shared by both platform layers: who starts
// hidden, and how long a second instance looks for the first.
#pragma once

#include "names.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pellix::host {

// Some argument is exactly "--background" (whole, case-sensitive).
inline bool isBackgroundStart(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments)
    if (a == kBackgroundArgument) return true;
  return false;
}

// Looks for the running instance up to 60 rounds, pausing 50 ms after each
// miss; `find` returns an optional handle. The first may still be creating
// its window when the second starts.
template <typename Find, typename Pause>
auto findRunningInstance(Find find, Pause pause) -> decltype(find()) {
  for (int round = 0; round < kFindInstanceRounds; ++round) {
    if (auto found = find()) return found;
    pause(kFindInstancePauseMs);
  }
  return {};
}

inline void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What a second instance sends over the local socket on Linux; a
// "--background" start sends nothing.
inline constexpr std::string_view kShowInstanceRequest = "show\n";

// A second instance sends its request as soon as it is connected; a peer
// that has not done so within 5 s is closed, and at most 16 are open at once.
inline constexpr int kInstancePeerIdleMs = 5'000;
inline constexpr int kMaxInstancePeers = 16;

}  // namespace pellix::host
