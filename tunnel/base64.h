// Standard Base64 (with padding): encoding for images, strict decoding for
// a certificate and the profile's keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellix::tunnel {

std::string base64Encode(std::string_view bytes);
// Only the canonical form: padded, no white space, spare bits zero.
std::optional<std::string> base64DecodeStrict(std::string_view text);
// The same into `out`, which the text must fill exactly; false otherwise
// (`out` may then hold part of it). For secrets: no copy of our own.
bool base64DecodeStrict(std::string_view text, std::span<std::uint8_t> out);

}  // namespace pellix::tunnel
