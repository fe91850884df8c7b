/*
 * Decides which origins a tunnel accepts and which addresses may be requested on one, by plain
 * string checks that yield nothing on the first broken rule. parseOrigin comes first, because the
 * Origin it fills is what both target checkers compare against. They share split, which cuts the
 * origin off and separates path from query, then each applies its own path rules. uploadTarget
 * judges a decoded copy but hands back the path as written, so escapes reach the caller unchanged.
 */
#include "address.h"

#include <algorithm>

#include "ascii.h"
#include "decimal.h"
#include "hex.h"
#include "host_name.h"

namespace pellix::tunnel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return hexValue(c) >= 0; }

bool printableAscii(std::string_view text) {
  // Holds on either signedness of char: a byte from 0x80 up is negative or above 0x7f, and fails
  // both ways.
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Characters a path keeps as they are in its standard escaped form.
bool plainPathChar(char c) {
  // "%" is absent, so requestTarget refuses any escaped path, while uploadTarget handles escapes
  // before asking here.
  return isAlpha(c) || isDigit(c) || std::string_view("-._~$&+,/:;=@").find(c) != std::string_view::npos;
}

// Splits a printable address on the origin: the rest must start with "/".
std::optional<Target> split(std::string_view url, const Origin& origin) {
  if (!printableAscii(url)) return std::nullopt;
  if (url.substr(0, origin.text.size()) != origin.text) return std::nullopt;
  std::string_view rest = url.substr(origin.text.size());
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  if (rest.find('#') != std::string_view::npos) return std::nullopt;
  Target t;
  std::size_t q = rest.find('?');
  t.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) {
    // Kept apart from the text so that a bare trailing "?" survives in target().
    t.hasQuery = true;
    t.query = std::string(rest.substr(q + 1));
  }
  return t;
}

// Whether a URL parser reads the host as an IPv4 literal: its last label is
// a decimal or "0x" hexadecimal number (1.2.3.4, 127.1, 0x7f.1, a.0x7f).
bool endsInNumber(std::string_view host) {
  // Without a dot, rfind gives npos and adding 1 wraps to 0, so the whole host is the last label.
  std::string_view last = host.substr(host.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), isDigit)) return true;
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  // A bare "0x" counts as a number too, since all_of is true on an empty range.
  return std::all_of(last.begin() + 2, last.end(), isHex);
}

// "/user_uploads/" ["thumbnail/"] digits "/" then at least two segments,
// none of them empty; checked in one pass (a backtracking pattern recurses
// once per segment).
bool uploadShape(std::string_view path) {
  constexpr std::string_view prefix = "/user_uploads/";
  if (path.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = path.substr(prefix.size());
  if (rest.substr(0, 10) == "thumbnail/") rest.remove_prefix(10);
  std::size_t digits = 0;
  while (digits < rest.size() && isDigit(rest[digits])) ++digits;
  // The size test must precede the index, as the digits may run to the end.
  if (digits == 0 || digits == rest.size() || rest[digits] != '/') return false;
  rest.remove_prefix(digits + 1);
  int segments = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    // Catches a doubled slash and also a trailing one: "2/ab/" leaves "ab/", whose second segment
    // starts at the end.
    if (end == start) return false;
    ++segments;
    if (end == rest.size()) break;
    start = end + 1;
  }
  return segments >= 2;
}

}  // namespace

std::optional<Origin> parseOrigin(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view hostPort = text.substr(scheme.size());
  std::string_view host = hostPort;
  Origin origin;
  if (std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
    host = hostPort.substr(0, colon);
    std::string_view port = hostPort.substr(colon + 1);
    auto value = port.size() <= 5 ? decimal(port, 65535) : std::nullopt;
    if (!value || *value < 1) return std::nullopt;
    origin.port = std::uint16_t(*value);
  }
  if (!isHostName(host)) return std::nullopt;
  if (endsInNumber(host)) return std::nullopt;
  // Kept byte for byte, since split compares it with the start of each address, case included.
  origin.text = std::string(text);
  origin.host = std::string(host);
  return origin;
}

bool freeOfControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // C1 controls are the pairs C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, passes.
    if (c == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

std::optional<Target> requestTarget(std::string_view url, const Origin& origin) {
  auto t = split(url, origin);
  // Covers the path alone; the query has only passed split's printable and "#" tests.
  if (!t || !std::all_of(t->path.begin(), t->path.end(), plainPathChar)) return std::nullopt;
  return t;
}

std::optional<Target> uploadTarget(std::string_view url, const Origin& origin) {
  if (url.size() > 4096) return std::nullopt;
  auto t = split(url, origin);
  if (!t || t->hasQuery) return std::nullopt;
  const std::string& raw = t->path;

  // Decode, refusing broken escapes and characters an address cannot hold.
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // The length test comes first so that an escape cut short, such as a final "%4", is never
      // read past the end.
      if (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])) return std::nullopt;
      decoded += char(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else if (plainPathChar(c) || std::string_view("!'()*").find(c) != std::string_view::npos) {
      decoded += c;
    } else {
      return std::nullopt;
    }
  }
  if (!uploadShape(decoded)) return std::nullopt;
  // A "%" left after decoding means a double escape: "%252e" becomes "%2e" and is refused.
  if (decoded.find_first_of("\\%?#") != std::string::npos) return std::nullopt;
  if (!freeOfControls(decoded)) return std::nullopt;
  // Must look at the raw path, because once decoded an escaped slash looks like a separator and
  // uploadShape has already counted it as one.
  if (asciiLower(raw).find("%2f") != std::string::npos) return std::nullopt;
  std::size_t start = 1;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    // Compared after decoding, so "%2e%2e" is caught as well as "..".
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return t;
}

}  // namespace pellix::tunnel
