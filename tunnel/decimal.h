// Unsigned decimal numbers as profiles and the device configuration write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellix::tunnel {

// Digits only: no sign or spaces, leading zeros allowed; nothing past `max`.
inline std::optional<std::uint64_t> decimal(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

}  // namespace pellix::tunnel
