#include "base64.h"

namespace pellix::tunnel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The '=' at the end of a text of whole groups (one in the wrong place
// fails as a character).
std::size_t padding(std::string_view text) {
  if (text.back() != '=') return 0;
  return text[text.size() - 2] == '=' ? 2 : 1;
}
}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    unsigned n = (unsigned char)bytes[i] << 16;
    if (rest == 2) n |= (unsigned char)bytes[i + 1] << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3 - padding(text), '\0');
  if (!base64DecodeStrict(text, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()})) return std::nullopt;
  return out;
}

bool base64DecodeStrict(std::string_view text, std::span<std::uint8_t> out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t pad = padding(text);
  if (out.size() != text.size() / 4 * 3 - pad) return false;
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (last && c == '=' && k >= 4 - int(pad)) {
        v[k] = 0;
        continue;
      }
      v[k] = value(c);
      if (v[k] < 0) return false;
    }
    unsigned n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out[o++] = std::uint8_t(n >> 16);
    if (!last || pad < 2) out[o++] = std::uint8_t((n >> 8) & 255);
    if (!last || pad < 1) out[o++] = std::uint8_t(n & 255);
    if (last && pad == 2 && (v[1] & 15)) return false;
    if (last && pad == 1 && (v[2] & 3)) return false;
  }
  return true;
}

}  // namespace pellix::tunnel
