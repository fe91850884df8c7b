// Zeroing of our own copies of requests, keys and answers.
#pragma once

#include <string>

namespace pellix::tunnel {

// Overwrites every byte the string owns (its spare capacity too) and empties it.
void wipe(std::string& text) noexcept;

// A string that wipes itself when it goes away.
struct WipedString {
  std::string text;
  WipedString() = default;
  explicit WipedString(std::string t) : text(std::move(t)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  ~WipedString() { wipe(text); }
};

}  // namespace pellix::tunnel
