// Hexadecimal digits as the device configuration writes keys and as
// addresses write escapes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pellix::tunnel {

// The value of one digit of either case, or -1.
int hexValue(char c);
// Two lowercase digits a byte.
std::string hexEncode(std::span<const std::uint8_t> bytes);
// Digits of either case that fill `out` exactly; false otherwise (`out` may
// then hold part of it). For secrets: no copy of our own.
bool hexDecode(std::string_view text, std::span<std::uint8_t> out);

}  // namespace pellix::tunnel
