// Strict profile reading. Checks run in a fixed order and the first failure
// names the word, so a profile with several faults always reports the same one.
#include "profile/profile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

#include "ascii.h"
#include "awg/crypto.h"
#include "base64.h"
#include "decimal.h"
#include "hex.h"
#include "host_name.h"

namespace pellix::profile {

namespace crypto = awg::crypto;

namespace {

using net::IpAddress;
using net::IpPrefix;
using tunnel::asciiLower;
using tunnel::decimal;
using tunnel::hexEncode;
using tunnel::hexValue;
using tunnel::isHostName;

// No '\n' here, because readSettings has already split the text at it. The fixed set keeps the
// result independent of the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so no copy of a key is made and the text must
// outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decodes each sequence to its code point in order to refuse what the bit patterns alone would let
// through. The bytes E2 82 AC give 0x02, then 0x82, then 0x20AC, which passes. A zero byte is
// refused too, though it is valid UTF-8.
bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0)
      len = 2, cp = c & 0x1f;
    else if ((c & 0xf0) == 0xe0)
      len = 3, cp = c & 0x0f;
    else if ((c & 0xf8) == 0xf0)
      len = 4, cp = c & 0x07;
    else
      return false;
    // A sequence cut off by the end of the text fails here, before its missing bytes are read.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Overlong forms: C0 AF decodes to 0x2F, which fits in one byte, so the two-byte form is
    // refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// Empty pieces are kept, so "a,,b" gives three entries and the caller's parser has to judge the
// empty one.
std::vector<std::string_view> splitComma(std::string_view s) {
  std::vector<std::string_view> r;
  while (true) {
    auto comma = s.find(',');
    r.push_back(trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return r;
}

// Canonical Base64 of exactly 32 bytes, decoded straight into the key.
bool decodeKey(std::string_view text, crypto::Key& out) { return tunnel::base64DecodeStrict(text, out); }

struct Range {
  std::uint64_t low, high;
};

// A single number is a range of one: "5" gives 5 to 5, "5-9" gives 5 to 9, and "9-5" gives
// nothing. Both ends are inclusive.
std::optional<Range> headerRange(std::string_view v) {
  auto dash = v.find('-');
  auto m = decimal(v.substr(0, dash), 0xffffffffull);
  if (!m) return std::nullopt;
  Range r{*m, *m};
  if (dash != std::string_view::npos) {
    auto n = decimal(v.substr(dash + 1), 0xffffffffull);
    if (!n || *n < *m) return std::nullopt;
    r.high = *n;
  }
  // The full 32-bit range would leave no value for the other three headers.
  if (r.low == 0 && r.high == 0xffffffffull) return std::nullopt;
  return r;
}

// Names are lower case because readSettings lowers each key before the lookup. A name missing here
// is reported as "unsupported", while a known name in the wrong section is "profile". A new
// setting needs an entry here before any reader can see it.
const std::map<std::string, int, std::less<>>& keySections() {
  // 0: [interface], 1: [peer]
  static const std::map<std::string, int, std::less<>> table = {
      {"privatekey", 0}, {"address", 0},      {"dns", 0},        {"mtu", 0},      {"jc", 0},
      {"jmin", 0},       {"jmax", 0},         {"s1", 0},         {"s2", 0},       {"s3", 0},
      {"s4", 0},         {"h1", 0},           {"h2", 0},         {"h3", 0},       {"h4", 0},
      {"i1", 0},         {"i2", 0},           {"i3", 0},         {"i4", 0},       {"i5", 0},
      {"publickey", 1},  {"presharedkey", 1}, {"allowedips", 1}, {"endpoint", 1}, {"persistentkeepalive", 1},
  };
  return table;
}

// Wipes a key on every way out of a scope. It holds a reference, so declare it after the key it
// guards: it is then destroyed first, while the key still exists.
struct KeyWipe {
  crypto::Key& k;
  ~KeyWipe() { crypto::wipe(k); }
};

ProfileResult fail(const char* word) {
  ProfileResult r;
  r.error = word;
  return r;
}

// The word a failed check reports; none when it passed.
using Failure = const char*;

// The profile's settings by lower-case key; the repeatable ones joined by
// commas. Wiped when done: they hold the private key.
class Settings {
 public:
  // Copying is disabled so that the private key's text cannot spread into a second map.
  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  ~Settings() {
    for (auto& [k, s] : _values) crypto::wipe(s.data(), s.size());
  }

  // Null means that the key was not in the profile. The pointer leads into the map and is good
  // only while this object lives.
  const std::string* get(std::string_view k) const {
    auto it = _values.find(k);
    return it == _values.end() ? nullptr : &it->second;
  }
  // False for a second value of a key that may appear once.
  bool add(const std::string& k, std::string_view v) {
    auto it = _values.find(k);
    if (it == _values.end()) {
      _values.emplace(k, std::string(v));
    } else if (k == "address" || k == "allowedips" || k == "dns") {
      // Joined this way, two Address lines read the same as one line with a comma, and splitComma
      // takes both apart later.
      it->second.append(",").append(v);
    } else {
      return false;
    }
    return true;
  }
  const std::map<std::string, std::string, std::less<>>& all() const { return _values; }

 private:
  std::map<std::string, std::string, std::less<>> _values;
};

// The private key and the peer's, checked to make a session.
struct Keys {
  // The wipers follow the keys they refer to and so run before those end. Only the private key and
  // the shared secret are wiped; the other two are public.
  crypto::Key privateKey{}, peerKey{}, ownPublic{}, shared{};
  KeyWipe w1{privateKey}, w2{shared};
};

// At most 64 KiB of UTF-8; a byte-order mark is dropped.
bool sizeAndEncodingFit(std::string_view& text) {
  // The limit counts the byte-order mark. A text of nothing but the mark passes here and fails
  // later in readKeys for want of a private key.
  if (text.empty() || text.size() > 65536 || !validUtf8(text)) return false;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return true;
}

// Lines, sections and settings: each section once, each key known and in
// its own section.
Failure readSettings(std::string_view text, Settings& settings) {
  // No section yet, so a setting ahead of the first header is refused.
  int section = -1;
  bool seen[2] = {false, false};
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // A '#' starts a comment anywhere in the line, so no value can contain one. A ';' does so only
    // as the line's first character.
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      auto name = asciiLower(line);
      int s = name == "[interface]" ? 0 : name == "[peer]" ? 1 : -1;
      // A second [Peer] is refused as well, since the settings hold one peer only.
      if (s < 0 || seen[s]) return "unsupported";
      seen[s] = true;
      section = s;
      continue;
    }
    // Only the first '=' splits the line, which leaves the '=' padding of a Base64 key in the
    // value.
    auto eq = line.find('=');
    if (eq == std::string_view::npos || section < 0) return "profile";
    auto k = asciiLower(trim(line.substr(0, eq)));
    auto v = trim(line.substr(eq + 1));
    // Trimming removed a '\r' at the end of the line; one inside the value is refused, because
    // values are later copied into a configuration text made of lines.
    if (v.empty() || v.size() > 8192 || v.find_first_of("\r\n") != std::string_view::npos) return "profile";
    auto known = keySections().find(k);
    if (known == keySections().end()) return "unsupported";
    if (known->second != section) return "profile";
    if (!settings.add(k, v)) return "profile";
  }
  return nullptr;
}

// Both keys present, non-zero, distinct, and agreeing on a shared secret.
bool readKeys(const Settings& settings, Keys& keys) {
  const std::string* priv = settings.get("privatekey");
  const std::string* pub = settings.get("publickey");
  if (!priv || !decodeKey(*priv, keys.privateKey) || crypto::isZero(keys.privateKey.data(), 32)) return false;
  if (!pub || !decodeKey(*pub, keys.peerKey) || crypto::isZero(keys.peerKey.data(), 32)) return false;
  if (!crypto::publicKey(keys.privateKey, keys.ownPublic) || keys.ownPublic == keys.peerKey) return false;
  // The secret itself is not used afterwards. Computing it shows that the two keys work together,
  // and Keys wipes it.
  return crypto::x25519(keys.privateKey, keys.peerKey, keys.shared);
}

// Without the setting p.mtu keeps its default of 1280. This has to run before readAddresses, which
// compares the MTU with the IPv6 minimum.
bool readMtu(const Settings& settings, Profile& p) {
  if (auto m = settings.get("mtu")) {
    auto v = decimal(*m, 1'000'000);
    if (!v || *v < 576 || *v > 9000) return false;
    p.mtu = static_cast<int>(*v);
  }
  return true;
}

// One to eight global unicast addresses, no two alike; IPv6 needs an MTU of 1280.
bool readAddresses(const Settings& settings, Profile& p) {
  auto addr = settings.get("address");
  if (!addr) return false;
  for (auto entry : splitComma(*addr)) {
    auto a = IpAddress::parse(entry);
    if (!a) {
      auto pre = IpPrefix::parse(entry);
      if (!pre) return false;
      // An entry may be written with a prefix length; only its address is kept.
      a = pre->address;
    }
    if (!a->isGlobalUnicast() || a->isV4Mapped()) return false;
    if (std::find(p.addrs.begin(), p.addrs.end(), *a) != p.addrs.end()) return false;
    // An MTU of 1279 is accepted with IPv4 addresses alone, but refused as soon as one IPv6
    // address appears.
    if (a->family == 6 && p.mtu < 1280) return false;
    p.addrs.push_back(*a);
    if (p.addrs.size() > 8) return false;
  }
  return true;
}

// Host bits are cleared before storing, so permits and the device text work from the same form.
// The entry that makes the count 1,025 fails the whole profile; nothing is cut off silently.
bool readRoutes(const Settings& settings, Profile& p) {
  auto allowed = settings.get("allowedips");
  if (!allowed) return false;
  for (auto entry : splitComma(*allowed)) {
    auto pre = IpPrefix::parse(entry);
    if (!pre || pre->address.isV4Mapped()) return false;
    p.routes.push_back(pre->masked());
    if (p.routes.size() > 1024) return false;
  }
  return true;
}

// Only the form and the number are checked here. Whether the servers can be reached is left to
// dnsServersRouted, which gives a different word.
bool readDnsServers(const Settings& settings, Profile& p) {
  auto dns = settings.get("dns");
  if (!dns) return false;
  for (auto entry : splitComma(*dns)) {
    auto a = IpAddress::parse(entry);
    if (!a) return false;
    p.dns.push_back(*a);
    if (p.dns.size() > 6) return false;
  }
  return true;
}

// Every DNS server lies behind the tunnel and is none of our own addresses.
bool dnsServersRouted(const Profile& p) {
  // permits reads both p.addrs and p.routes, so those must be filled before this check.
  for (const auto& d : p.dns)
    if (!permits(p, d) || std::find(p.addrs.begin(), p.addrs.end(), d) != p.addrs.end()) return false;
  return true;
}

// "host:port" or "[v6]:port"; the host a usable address or a host name.
bool readEndpoint(const Settings& settings, Profile& p) {
  auto endpoint = settings.get("endpoint");
  if (!endpoint) return false;
  std::string_view e = *endpoint, host, port;
  if (!e.empty() && e.front() == '[') {
    auto close = e.find(']');
    // The bracket must be followed by a colon and may not end the text, otherwise there is no port
    // to read.
    if (close == std::string_view::npos || close + 1 >= e.size() || e[close + 1] != ':') return false;
    host = e.substr(1, close - 1);
    port = e.substr(close + 2);
    auto a = IpAddress::parse(host);
    if (!a || a->family != 6) return false;
  } else {
    auto colon = e.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = e.substr(0, colon);
    port = e.substr(colon + 1);
    // An IPv6 address without brackets ends up here: "::1:443" splits at the last colon, and the
    // host "::1" still has a colon in it. It is refused because the port cannot be told from the
    // address.
    if (host.find(':') != std::string_view::npos) return false;
  }
  auto portValue = decimal(port, 1'000'000);
  if (!portValue || *portValue < 1 || *portValue > 65535 || host.size() > 253) return false;
  if (auto a = IpAddress::parse(host)) {
    if (a->isUnspecified() || a->isMulticast()) return false;
  } else if (!isHostName(host)) {
    return false;
  }
  // The host is stored without its brackets, and the port as the text that was checked.
  p.host = std::string(host);
  p.port = std::string(port);
  return true;
}

// Only obfuscated profiles: a plain one is for another client.
bool obfuscated(const Settings& settings) {
  // The mere presence of one of these four keys is enough; the checks that follow in parseProfile
  // judge the values.
  return settings.get("jc") || settings.get("h1") || settings.get("s1") || settings.get("i1");
}

// Missing settings count as 0 in the final comparison. With jc 4, jmin 40 and jmax 70 the profile
// passes; with jc 4 alone it fails, because jmin is then 0. The s values are only held to their
// upper limit.
bool junkAndPaddingFit(const Settings& settings) {
  std::uint64_t jc = 0, jmin = 0, jmax = 0;
  for (const char* k : {"jc", "jmin", "jmax", "s1", "s2", "s3", "s4"}) {
    auto v = settings.get(k);
    if (!v) continue;
    auto n = decimal(*v, std::string_view(k) == "jc" ? 128 : 1480);
    if (!n) return false;
    if (std::string_view(k) == "jc") jc = *n;
    if (std::string_view(k) == "jmin") jmin = *n;
    if (std::string_view(k) == "jmax") jmax = *n;
  }
  return !(jmax < jmin || (jc >= 1 && jmin < 1));
}

// The header ranges must not overlap, or messages could not be told apart.
bool headerRangesApart(const Settings& settings) {
  std::array<Range, 4> ranges;
  for (int i = 0; i < 4; ++i) {
    std::string k = "h" + std::to_string(i + 1);
    // A header that is not set stands for its own number, 1 to 4, and takes part in the
    // comparison. If h1 is "2-10" and h2 is missing, h2 counts as 2 to 2 and the overlap is
    // refused.
    ranges[i] = Range{static_cast<std::uint64_t>(i + 1), static_cast<std::uint64_t>(i + 1)};
    if (auto v = settings.get(k)) {
      auto r = headerRange(*v);
      if (!r) return false;
      ranges[i] = *r;
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (ranges[i].low <= ranges[j].high && ranges[j].low <= ranges[i].high) return false;
  return true;
}

// Missing values pass. The word for a failure is "unsupported", not "profile", so this check stays
// apart from the others.
bool specialPacketsBounded(const Settings& settings) {
  for (const char* k : {"i1", "i2", "i3", "i4", "i5"})
    if (auto v = settings.get(k); v && !boundedSpec(*v)) return false;
  return true;
}

// On success psk holds the key as hex, ready for the device text, or stays empty when the profile
// has none.
bool readPresharedKey(const Settings& settings, std::optional<std::string>& psk) {
  if (auto v = settings.get("presharedkey")) {
    psk = key(*v);
    if (!psk) return false;
  }
  return true;
}

bool keepAliveFits(const Settings& settings) {
  auto v = settings.get("persistentkeepalive");
  // The optional is tested, not the number in it, so an interval of 0 passes.
  return !v || decimal(*v, 65535);
}

// The device's configuration text, in one buffer so that no stray copy of
// the keys is left behind; the pre-shared key is wiped once written.
void writeDeviceConfig(const Settings& settings, const Keys& keys, std::optional<std::string>& psk, Profile& p) {
  std::string& c = p.config;
  // Each route line needs at most 55 characters, and 256 together with the settings' own sizes
  // covers the key lines. If the text outgrew this, the string would move and release a buffer
  // that still held the private key. Raise the estimate when adding lines.
  std::size_t room = 256 + p.routes.size() * 64;
  for (auto& [k, v] : settings.all()) room += k.size() + v.size() + 2;
  c.reserve(room);
  // Kept in a named string so that it can be wiped; a temporary inside a longer expression would
  // be freed with the key still in it.
  std::string privateHex = hexEncode(keys.privateKey);
  c += "private_key=";
  c += privateHex;
  c += "\n";
  crypto::wipe(privateHex.data(), privateHex.size());
  // The order is fixed by this list, whatever the order in the profile. Values are copied as
  // written, which relies on the earlier checks.
  for (const char* k :
       {"jc", "jmin", "jmax", "s1", "s2", "s3", "s4", "h1", "h2", "h3", "h4", "i1", "i2", "i3", "i4", "i5"})
    if (auto v = settings.get(k)) c.append(k).append("=").append(*v).append("\n");
  // In WireGuard's configuration text public_key opens a peer, and the lines after it belong to
  // that peer. The pre-shared key, interval and routes must therefore come later.
  c += "public_key=" + hexEncode(keys.peerKey) + "\n";
  if (psk) {
    c.append("preshared_key=").append(*psk).append("\n");
    // From here on psk still has a value but no longer a usable key.
    crypto::wipe(psk->data(), psk->size());
  }
  if (auto v = settings.get("persistentkeepalive")) c += "persistent_keepalive_interval=" + *v + "\n";
  for (const auto& r : p.routes) c += "allowed_ip=" + r.toString() + "\n";
}

}  // namespace

// Each copy of a Profile owns its own text and wipes it here.
Profile::~Profile() { crypto::wipe(config.data(), config.size()); }

// Both assignment operators list the members by hand, while the copy and move constructors are
// defaulted. A new member must be added to both or assignment will leave it behind.
Profile& Profile::operator=(const Profile& other) {
  // Without this test, assigning an object to itself would wipe the very text it is about to copy.
  if (this == &other) return *this;
  crypto::wipe(config.data(), config.size());
  config.clear();
  config.shrink_to_fit();
  addrs = other.addrs;
  dns = other.dns;
  routes = other.routes;
  host = other.host;
  port = other.port;
  config = other.config;
  mtu = other.mtu;
  return *this;
}

Profile& Profile::operator=(Profile&& other) noexcept {
  if (this == &other) return *this;
  // Wipe first: the move below may release the old buffer or hand it to the other object.
  crypto::wipe(config.data(), config.size());
  addrs = std::move(other.addrs);
  dns = std::move(other.dns);
  routes = std::move(other.routes);
  host = std::move(other.host);
  port = std::move(other.port);
  config = std::move(other.config);
  mtu = other.mtu;
  return *this;
}

// The binary key is wiped on return, but the hex text is just as secret and becomes the caller's
// to wipe.
std::optional<std::string> key(std::string_view text) {
  crypto::Key k{};
  KeyWipe w{k};
  if (!decodeKey(text, k) || crypto::isZero(k.data(), k.size())) return std::nullopt;
  return hexEncode(k);
}

// Accepts a run of tags with optional white space after each one, and adds up a size for the
// whole. White space before the first tag is refused.
bool boundedSpec(std::string_view text) {
  if (text.empty() || text.size() > 4096) return false;
  auto isWs = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  std::uint64_t budget = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') return false;
    std::size_t start = i++;
    if (text.compare(i, 2, "b ") == 0) {
      i += 2;
      if (text.compare(i, 2, "0x") == 0) i += 2;
      std::size_t digits = i;
      while (i < text.size() && hexValue(text[i]) >= 0) ++i;
      std::size_t count = i - digits;
      // Whole bytes only: at least one pair of digits, and a closing '>'.
      if (count == 0 || count % 2 != 0 || i >= text.size() || text[i] != '>') return false;
      ++i;
      // Half the length of the whole tag is charged, which is more than its data. "<b 0x0102>" has
      // 10 characters and costs 5 for 2 bytes.
      budget += (i - start) / 2;
    } else if (text.compare(i, 2, "t>") == 0) {
      i += 2;
      budget += 4;
    } else if (text[i] == 'r') {
      ++i;
      if (i < text.size() && (text[i] == 'c' || text[i] == 'd')) ++i;
      if (i >= text.size() || text[i] != ' ') return false;
      ++i;
      std::size_t digits = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      if (i == digits || i >= text.size() || text[i] != '>') return false;
      auto n = decimal(text.substr(digits, i - digits), 1'000'000);
      ++i;
      // The limit applies to one tag; the budget below limits their sum.
      if (!n || *n < 1 || *n > 1400) return false;
      budget += *n;
    } else {
      return false;
    }
    while (i < text.size() && isWs(text[i])) ++i;
  }
  // "<r 1400><t>" comes to 1404 and passes, while "<r 1400><r 60>" comes to 1460 and fails,
  // although each tag is allowed by itself.
  return budget <= 1450;
}

// A matching route is not enough: the interface also needs an address of the same family. With
// IPv4 addresses only, an IPv6 target is refused even under a route that covers all of IPv6.
bool permits(const Profile& profile, const IpAddress& address) {
  if (!address.isGlobalUnicast() || address.isV4Mapped()) return false;
  bool family = std::any_of(profile.addrs.begin(), profile.addrs.end(),
                            [&](const IpAddress& a) { return a.family == address.family; });
  if (!family) return false;
  return std::any_of(profile.routes.begin(), profile.routes.end(),
                     [&](const IpPrefix& p) { return p.contains(address); });
}

// The order of the steps is part of the result, since it decides which word a profile with several
// faults gets. It also carries data: the MTU is read before the addresses, and addresses, routes
// and DNS servers before dnsServersRouted.
ProfileResult parseProfile(std::string_view text) {
  if (!sizeAndEncodingFit(text)) return fail("profile");
  // Its destructor wipes the values on each return below, failures included.
  Settings settings;
  if (Failure f = readSettings(text, settings)) return fail(f);
  Keys keys;
  if (!readKeys(settings, keys)) return fail("profile");

  ProfileResult result;
  Profile& p = result.profile;
  if (!readMtu(settings, p)) return fail("profile");
  if (!readAddresses(settings, p)) return fail("profile");
  if (!readRoutes(settings, p)) return fail("route");
  if (!readDnsServers(settings, p)) return fail("dns");
  if (!dnsServersRouted(p)) return fail("route");
  if (!readEndpoint(settings, p)) return fail("profile");
  // Coming after the endpoint check, this reports a plain profile as "unsupported" only if its
  // basic settings were sound.
  if (!obfuscated(settings)) return fail("unsupported");
  if (!junkAndPaddingFit(settings)) return fail("profile");
  if (!headerRangesApart(settings)) return fail("profile");
  if (!specialPacketsBounded(settings)) return fail("unsupported");
  std::optional<std::string> psk;
  if (!readPresharedKey(settings, psk)) return fail("profile");
  if (!keepAliveFits(settings)) return fail("profile");
  // Written last, so the text with the private key is built only for a profile that passed each
  // check.
  writeDeviceConfig(settings, keys, psk, p);
  return result;
}

}  // namespace pellix::profile
