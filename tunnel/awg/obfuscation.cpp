#include "awg/obfuscation.h"

#include <chrono>
#include <cstring>

#include "awg/crypto.h"
#include "awg/noise.h"
#include "decimal.h"
#include "hex.h"

namespace pellix::awg {

namespace {

using tunnel::decimal;

std::uint32_t randomBelow(std::uint64_t n) {
  // n <= 2^32; modulo bias is irrelevant for padding and junk sizes
  std::uint64_t r;
  crypto::randomBytes({reinterpret_cast<std::uint8_t*>(&r), sizeof r});
  return static_cast<std::uint32_t>(r % n);
}

// Indexed by MessageKind, like s and h, so the order must follow the enum. The transport entry is
// a minimum; the other three are exact sizes.
constexpr std::size_t baseSize[4] = {initiationSize, responseSize, cookieReplySize, minTransportSize};

}  // namespace

const char* toString(MessageKind k) {
  switch (k) {
    case MessageKind::initiation:
      return "initiation";
    case MessageKind::response:
      return "response";
    case MessageKind::cookieReply:
      return "cookieReply";
    case MessageKind::transport:
      return "transport";
    case MessageKind::unknown:
      return "unknown";
  }
  return "?";
}

std::optional<PacketSpec> parseSpec(std::string_view text) {
  PacketSpec spec;
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < text.size() && ws(text[i])) ++i;
  while (i < text.size()) {
    if (text[i] != '<') return std::nullopt;
    auto close = text.find('>', i);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view tag = text.substr(i + 1, close - i - 1);
    i = close + 1;
    SpecTag t{};
    if (tag == "t") {
      t.kind = SpecTag::Kind::timestamp;
    } else if (tag.substr(0, 2) == "b ") {
      auto hex = tag.substr(2);
      if (hex.substr(0, 2) == "0x") hex.remove_prefix(2);
      if (hex.empty() || hex.size() % 2) return std::nullopt;
      t.kind = SpecTag::Kind::bytes;
      t.data.resize(hex.size() / 2);
      if (!tunnel::hexDecode(hex, t.data)) return std::nullopt;
    } else {
      std::string_view n;
      if (tag.substr(0, 2) == "r ")
        t.kind = SpecTag::Kind::random, n = tag.substr(2);
      else if (tag.substr(0, 3) == "rc ")
        t.kind = SpecTag::Kind::randomChars, n = tag.substr(3);
      else if (tag.substr(0, 3) == "rd ")
        t.kind = SpecTag::Kind::randomDigits, n = tag.substr(3);
      else
        return std::nullopt;
      auto v = decimal(n, 65535);
      if (!v || *v == 0) return std::nullopt;
      t.count = static_cast<std::uint32_t>(*v);
    }
    spec.push_back(std::move(t));
    while (i < text.size() && ws(text[i])) ++i;
  }
  if (spec.empty()) return std::nullopt;
  return spec;
}

std::vector<std::uint8_t> makeSpecPacket(const PacketSpec& spec) {
  std::vector<std::uint8_t> out;
  for (const auto& t : spec) {
    switch (t.kind) {
      case SpecTag::Kind::bytes:
        out.insert(out.end(), t.data.begin(), t.data.end());
        break;
      case SpecTag::Kind::timestamp: {
        auto now = std::chrono::system_clock::now().time_since_epoch();
        auto s = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(s >> (24 - 8 * k)));
        break;
      }
      case SpecTag::Kind::random: {
        std::size_t at = out.size();
        out.resize(at + t.count);
        crypto::randomBytes({out.data() + at, t.count});
        break;
      }
      case SpecTag::Kind::randomChars: {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        for (std::uint32_t k = 0; k < t.count; ++k) out.push_back(static_cast<std::uint8_t>(letters[randomBelow(52)]));
        break;
      }
      case SpecTag::Kind::randomDigits:
        for (std::uint32_t k = 0; k < t.count; ++k) out.push_back(static_cast<std::uint8_t>('0' + randomBelow(10)));
        break;
    }
  }
  return out;
}

std::uint32_t Obfuscation::headerFor(MessageKind k) const {
  const HeaderRange& r = h[static_cast<int>(k)];
  if (r.low == r.high) return r.low;
  return r.low + randomBelow(std::uint64_t(r.high) - r.low + 1);
}

std::uint32_t Obfuscation::paddingFor(MessageKind k) const { return s[static_cast<int>(k)]; }

MessageKind Obfuscation::classify(std::span<const std::uint8_t> d, std::size_t& offset) const {
  for (int k = 0; k < 3; ++k) {
    if (d.size() != s[k] + baseSize[k]) continue;
    if (h[k].contains(readLe32(d.data() + s[k]))) {
      offset = s[k];
      return static_cast<MessageKind>(k);
    }
  }
  if (d.size() >= s[3] + minTransportSize && h[3].contains(readLe32(d.data() + s[3]))) {
    offset = s[3];
    return MessageKind::transport;
  }
  return MessageKind::unknown;
}

std::vector<std::vector<std::uint8_t>> Obfuscation::junk() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint32_t n = 0; n < jc; ++n) {
    std::uint32_t size = jmin + (jmax > jmin ? randomBelow(std::uint64_t(jmax) - jmin + 1) : 0);
    if (size == 0) continue;
    std::vector<std::uint8_t> p(size);
    crypto::randomBytes(p);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> Obfuscation::specials() const {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& spec : i)
    if (spec) out.push_back(makeSpecPacket(*spec));
  return out;
}

bool Obfuscation::set(std::string_view key, std::string_view value) {
  static const char* names[16] = {"jc", "jmin", "jmax", "s1", "s2", "s3", "s4", "h1",
                                  "h2", "h3",   "h4",   "i1", "i2", "i3", "i4", "i5"};
  int index = -1;
  for (int k = 0; k < 16; ++k)
    if (key == names[k]) index = k;
  if (index < 0) return false;
  if (index <= 6) {
    auto v = decimal(value, index == 0 ? 128 : 1480);
    if (!v) return false;
    std::uint32_t n = static_cast<std::uint32_t>(*v);
    if (index == 0)
      jc = n;
    else if (index == 1)
      jmin = n;
    else if (index == 2)
      jmax = n;
    else
      s[index - 3] = n;
  } else if (index <= 10) {
    auto dash = value.find('-');
    auto m = decimal(value.substr(0, dash), 0xffffffffull);
    if (!m) return false;
    HeaderRange r{static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*m)};
    if (dash != std::string_view::npos) {
      auto n = decimal(value.substr(dash + 1), 0xffffffffull);
      if (!n || *n < *m) return false;
      r.high = static_cast<std::uint32_t>(*n);
    }
    h[index - 7] = r;
  } else {
    auto spec = parseSpec(value);
    if (!spec) return false;
    i[index - 11] = std::move(spec);
  }
  text[index] = std::string(value);
  return true;
}

bool Obfuscation::valid() const {
  if (jmax < jmin) return false;
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b)
      if (h[a].low <= h[b].high && h[b].low <= h[a].high) return false;
  return true;
}

}  // namespace pellix::awg
