// Standard Base64 (with padding): encoding for images, strict decoding for
// a certificate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellix::tunnel {

std::string base64Encode(std::string_view bytes);
// Only the canonical form: padded, no white space, spare bits zero.
std::optional<std::string> base64DecodeStrict(std::string_view text);

}  // namespace pellix::tunnel
