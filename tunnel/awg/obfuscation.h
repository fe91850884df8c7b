// The obfuscation layer: junk and special packets before an initiation,
// random padding before each message, header values drawn from ranges, and
// the classification of what arrives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::awg {

enum class MessageKind { initiation, response, cookieReply, transport, unknown };
const char* toString(MessageKind k);

struct HeaderRange {
  std::uint32_t low = 0, high = 0;
  bool contains(std::uint32_t v) const { return v >= low && v <= high; }
};

// One tag of a special packet template.
struct SpecTag {
  enum class Kind { bytes, timestamp, random, randomChars, randomDigits } kind;
  std::vector<std::uint8_t> data;  // bytes
  std::uint32_t count = 0;         // random*
};
using PacketSpec = std::vector<SpecTag>;

// Parses a template ("<b 0x..><t><r N><rc N><rd N>"), or nothing.
std::optional<PacketSpec> parseSpec(std::string_view text);
// One packet made from a template.
std::vector<std::uint8_t> makeSpecPacket(const PacketSpec& spec);

struct Obfuscation {
  std::uint32_t jc = 0, jmin = 0, jmax = 0;
  std::array<std::uint32_t, 4> s{};  // S1..S4: padding before initiation, response, cookie, transport
  std::array<HeaderRange, 4> h{HeaderRange{1, 1}, HeaderRange{2, 2}, HeaderRange{3, 3}, HeaderRange{4, 4}};
  std::array<std::optional<PacketSpec>, 5> i;
  std::array<std::string, 16> text;  // values as set, for "get"

  // A header value for a message of this kind (random within its range).
  std::uint32_t headerFor(MessageKind k) const;
  // Padding size before a message of this kind.
  std::uint32_t paddingFor(MessageKind k) const;
  // The kind of a received datagram; `offset` gets the start of the message.
  MessageKind classify(std::span<const std::uint8_t> datagram, std::size_t& offset) const;
  // Jc junk packets of random sizes in [jmin, jmax].
  std::vector<std::vector<std::uint8_t>> junk() const;
  // The special packets I1..I5 that are set, in order.
  std::vector<std::vector<std::uint8_t>> specials() const;

  // Applies one "set" key (jc, jmin, jmax, s1-s4, h1-h4, i1-i5); false when invalid.
  bool set(std::string_view key, std::string_view value);
  // Whether the ranges are disjoint and the sizes consistent.
  bool valid() const;
};

}  // namespace pellix::awg
