// The profile parser: one table of cases for its limits and failure words.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

#include "awg/crypto.h"
#include "profile/profile.h"

namespace pellix::profile {
namespace {

using awg::crypto::Key;

// EVP_EncodeBlock writes four characters for each started group of three bytes, then a terminating
// NUL, and returns the length without that NUL. For a 32-byte key the buffer is 4 * 11 + 1 = 45
// bytes and len is 44, so the resize cuts off the NUL. Without the spare byte the call would write
// past the string's own characters.
std::string b64(const std::uint8_t* p, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Two key pairs. The base text carries priv and peerPub; pub serves the case where the peer's key
// is our own, and peerPriv is used only as a well-formed 32-byte preshared key.
struct Keys {
  Key priv, pub, peerPriv, peerPub;
  Keys() {
    awg::crypto::generateKeypair(priv, pub);
    awg::crypto::generateKeypair(peerPriv, peerPub);
  }
};
// The static makes the pairs once, on first use, and keeps them for the whole run. Cases depend on
// this: they build base() and then search it for privB64() or pubB64(), which would not be found
// if a second call made new keys.
const Keys& keys() {
  static Keys k;
  return k;
}
std::string privB64() { return b64(keys().priv.data(), 32); }
std::string pubB64() { return b64(keys().peerPub.data(), 32); }

// The smallest text the edits start from; it must itself be accepted, which the first case checks.
// Its layout matters to the helpers below: [Peer] comes last and the text ends in a newline, so a
// line appended at the end lands in the peer section. Jc, Jmin and Jmax stay on adjacent lines
// because some cases replace two of them as one string.
std::string base() {
  return "[Interface]\nPrivateKey = " + privB64() +
         "\nAddress = 10.8.0.2/32\nDNS = 10.8.0.1\nJc = 4\nJmin = 40\nJmax = 70\n"
         "[Peer]\nPublicKey = " +
         pubB64() + "\nAllowedIPs = 10.8.0.0/24\nEndpoint = vpn.example.com:51820\n";
}

// Edits of the base text.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  // Changes only the first match. A missing `from` fails the running test instead of passing
  // silently, since a case whose edit did not apply would be testing the wrong text.
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}
// Inserts directly before the [Peer] header, so with nested calls the inner call's line comes
// first. `line` may hold several lines joined by newlines.
std::string addInterface(const std::string& text, const std::string& line) {
  return replace(text, "[Peer]\n", line + "\n[Peer]\n");
}
std::string addPeer(const std::string& text, const std::string& line) { return text + line + "\n"; }
// Takes the newline away together with the line, so no blank line stays behind. `line` has to
// reach the end of its line, or the match with the added newline fails.
std::string drop(const std::string& text, const std::string& line) { return replace(text, line + "\n", ""); }

// One row of the table. `text` is a function, so a profile is built only when the loop reaches its
// row, and a failed edit is reported while that row runs.
struct Case {
  const char* name;
  std::function<std::string()> text;
  const char* word;  // "" when accepted
};

// Random tags adding up to `total`, none above 1400, because a single tag of 1401 is refused by
// itself. 1451 gives "<r 1400><r 51>", so only the sum can be the reason for the refusal.
std::string rtags(int total) {
  std::string s;
  while (total > 0) {
    int n = std::min(total, 1400);
    s += "<r " + std::to_string(n) + ">";
    total -= n;
  }
  return s;
}

// The base profile with `count` routes in total, 100 to an AllowedIPs line.
std::string manyRoutes(int count) {
  // The base text already holds one route, so the loop starts at 1 and adds count - 1 more.
  std::string text = base();
  std::string line;
  for (int i = 1; i < count; ++i) {
    line += (line.empty() ? "" : ",") + std::string("10.") + std::to_string(9 + i / 256) + "." +
            std::to_string(i % 256) + ".0/24";
    // Writes out a full line, and the remainder at the last i: for 1024 routes that is ten lines
    // of 100 and one of 23. A hundred routes take less than 1500 bytes, far below the 8192 at
    // which a value is refused for its length, so the route count alone decides.
    if (i % 100 == 0 || i == count - 1) {
      text = addPeer(text, "AllowedIPs = " + line);
      line.clear();
    }
  }
  return text;
}

std::vector<Case> cases() {
  // 43 times 'A' and one '=' have the shape of a 32-byte key in base64. The lambda that uses this
  // string captures it by value, because the returned rows outlive this function.
  std::string zero(43, 'A');
  zero += "=";
  return {
      {"base", [] { return base(); }, ""},
      // size and encoding
      {"empty", [] { return std::string(); }, "profile"},
      {"too long", [] { return base() + std::string(65537 - base().size(), '#'); }, "profile"},
      {"exactly 65536 bytes", [] { return base() + std::string(65536 - base().size(), '#'); }, ""},
      {"invalid utf-8", [] { return base() + "# \xc3\x28\n"; }, "profile"},
      {"nul", [] { return base() + std::string(1, '\0'); }, "profile"},
      {"bom, mixed case, crlf",
       [] {
         // The section names are edited first, while the line ends are still plain "\n":
         // addInterface and replace look for exact text. The byte order mark has to be the very
         // first bytes of the result.
         std::string t = "\xEF\xBB\xBF" + replace(replace(base(), "[Interface]", "[InTeRfAcE]"), "[Peer]", "[PEER]");
         std::string out;
         for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       },
       ""},
      {"comments", [] { return replace(addInterface(base(), "; a comment line"), "Jc = 4", "Jc = 4 # four"); }, ""},
      // sections and lines
      {"unknown section", [] { return base() + "[Other]\n"; }, "unsupported"},
      {"second peer", [] { return base() + "[Peer]\n"; }, "unsupported"},
      {"key before a section", [] { return "MTU = 1400\n" + base(); }, "profile"},
      {"line without =", [] { return addInterface(base(), "Jc"); }, "profile"},
      {"empty value", [] { return replace(base(), "Jc = 4", "Jc ="); }, "profile"},
      {"value too long", [] { return addInterface(base(), "I1 = <b 0x" + std::string(8192, 'a') + ">"); }, "profile"},
      {"carriage return inside a value", [] { return replace(base(), "Jc = 4", "Jc = 4\r5"); }, "profile"},
      {"unknown key", [] { return addInterface(base(), "ListenPort = 51820"); }, "unsupported"},
      {"PostUp", [] { return addInterface(base(), "PostUp = rm -rf /"); }, "unsupported"},
      {"key of the other section", [] { return addInterface(base(), "Endpoint = a.b:1"); }, "profile"},
      {"repeated key", [] { return addInterface(base(), "Jc = 5"); }, "profile"},
      {"repeated address joins", [] { return addInterface(base(), "Address = 10.8.0.3"); }, ""},
      // keys
      {"missing private key", [] { return drop(base(), "PrivateKey = " + privB64()); }, "profile"},
      {"private key not base64", [] { return replace(base(), privB64(), "not a key"); }, "profile"},
      {"private key spare bits",
       [] {
         std::string k = privB64();
         // 43 characters carry 258 bits for a 256-bit key, so the last one has two spare low bits,
         // which are zero in a proper encoding. Flipping the lowest bit of the character code
         // moves to a neighbour in the base64 alphabet, such as 'E' to 'D' or '0' to '1', which
         // sets spare bits. 'A' would become '@', which is not base64 at all, hence its own branch
         // to 'B'.
         k[42] = k[42] == 'A' ? 'B' : static_cast<char>(k[42] ^ 1);
         return replace(base(), privB64(), k);
       },
       "profile"},
      {"public key all zero", [zero] { return replace(base(), pubB64(), zero); }, "profile"},
      {"peer key is our own", [] { return replace(base(), pubB64(), b64(keys().pub.data(), 32)); }, "profile"},
      // mtu
      {"mtu 575", [] { return addInterface(base(), "MTU = 575"); }, "profile"},
      {"mtu 576", [] { return addInterface(base(), "MTU = 576"); }, ""},
      {"mtu 9001", [] { return addInterface(base(), "MTU = 9001"); }, "profile"},
      {"ipv6 address with mtu 1279",
       [] { return addInterface(addInterface(base(), "MTU = 1279"), "Address = fd00::2"); }, "profile"},
      {"ipv6 address without mtu", [] { return addInterface(base(), "Address = fd00::2"); }, ""},
      // addresses
      {"missing address", [] { return drop(base(), "Address = 10.8.0.2/32"); }, "profile"},
      {"loopback address", [] { return replace(base(), "10.8.0.2/32", "127.0.0.2"); }, "profile"},
      {"link-local address", [] { return replace(base(), "10.8.0.2/32", "169.254.1.1"); }, "profile"},
      {"mapped address", [] { return replace(base(), "10.8.0.2/32", "::ffff:10.8.0.2"); }, "profile"},
      {"zoned address", [] { return replace(base(), "10.8.0.2/32", "fd00::2%eth0"); }, "profile"},
      {"address twice", [] { return replace(base(), "10.8.0.2/32", "10.8.0.2, 10.8.0.2/24"); }, "profile"},
      {"eight addresses",
       [] {
         // Eight is accepted and nine, in the next case, is not. The addresses differ from one
         // another because a repeated address is refused for that reason alone.
         return replace(base(), "10.8.0.2/32",
                        "10.8.0.2,10.8.0.3,10.8.0.4,10.8.0.5,10.8.0.6,10.8.0.7,10.8.0.8,10.8.0.9");
       },
       ""},
      {"nine addresses",
       [] {
         return replace(base(), "10.8.0.2/32",
                        "10.8.0.2,10.8.0.3,10.8.0.4,10.8.0.5,10.8.0.6,10.8.0.7,10.8.0.8,10.8.0.9,10.8.0.10");
       },
       "profile"},
      // routes
      {"missing allowed ips", [] { return drop(base(), "AllowedIPs = 10.8.0.0/24"); }, "route"},
      {"allowed ip without length", [] { return replace(base(), "10.8.0.0/24", "10.8.0.0/24, 10.9.0.1"); }, "route"},
      {"mapped route", [] { return replace(base(), "10.8.0.0/24", "10.8.0.0/24, ::ffff:0:0/96"); }, "route"},
      {"route with a signed length", [] { return replace(base(), "10.8.0.0/24", "10.8.0.0/24, 10.9.0.0/-0"); },
       "route"},
      {"1024 routes over several lines", [] { return manyRoutes(1024); }, ""},
      {"1025 routes", [] { return manyRoutes(1025); }, "route"},
      {"one value over 8192 bytes",
       [] {
         // Grows by 13 bytes a step from 11 and stops at 8201 bytes with 631 routes. That is below
         // the 1024 routes still accepted, so the length is what fails, and the word is "profile"
         // rather than "route".
         std::string r = "10.8.0.0/24";
         while (r.size() <= 8192) r += ", 10.9.0.0/24";
         return replace(base(), "10.8.0.0/24", r);
       },
       "profile"},
      // dns
      {"missing dns", [] { return drop(base(), "DNS = 10.8.0.1"); }, "dns"},
      {"dns name", [] { return replace(base(), "DNS = 10.8.0.1", "DNS = dns.example.com"); }, "dns"},
      {"seven dns servers",
       [] {
         return replace(base(), "DNS = 10.8.0.1",
                        "DNS = 10.8.0.1,10.8.0.3,10.8.0.4,10.8.0.5,10.8.0.6,10.8.0.7,10.8.0.8");
       },
       "dns"},
      {"dns outside routes", [] { return replace(base(), "DNS = 10.8.0.1", "DNS = 1.1.1.1"); }, "route"},
      {"dns is our address", [] { return replace(base(), "DNS = 10.8.0.1", "DNS = 10.8.0.2"); }, "route"},
      {"dns v6 without a v6 address",
       [] {
         // The added fd00::/64 route covers the server, so the only thing lacking is an IPv6
         // interface address.
         return replace(replace(base(), "DNS = 10.8.0.1", "DNS = fd00::1"), "10.8.0.0/24", "10.8.0.0/24, fd00::/64");
       },
       "route"},
      // endpoint
      {"missing endpoint", [] { return drop(base(), "Endpoint = vpn.example.com:51820"); }, "profile"},
      {"endpoint without port", [] { return replace(base(), "vpn.example.com:51820", "vpn.example.com"); }, "profile"},
      {"endpoint port 0", [] { return replace(base(), "vpn.example.com:51820", "vpn.example.com:0"); }, "profile"},
      {"endpoint port 65536", [] { return replace(base(), "vpn.example.com:51820", "vpn.example.com:65536"); },
       "profile"},
      {"endpoint one label", [] { return replace(base(), "vpn.example.com:51820", "localhost:51820"); }, "profile"},
      {"endpoint label with underscore",
       [] { return replace(base(), "vpn.example.com:51820", "v_pn.example.com:51820"); }, "profile"},
      {"endpoint label with leading hyphen",
       [] { return replace(base(), "vpn.example.com:51820", "-vpn.example.com:51820"); }, "profile"},
      {"endpoint ipv6", [] { return replace(base(), "vpn.example.com:51820", "[2001:db8::1]:51820"); }, ""},
      {"endpoint ipv6 unbracketed", [] { return replace(base(), "vpn.example.com:51820", "2001:db8::1:51820"); },
       "profile"},
      {"endpoint ipv6 with zone", [] { return replace(base(), "vpn.example.com:51820", "[fe80::1%eth0]:51820"); },
       "profile"},
      {"endpoint multicast", [] { return replace(base(), "vpn.example.com:51820", "224.0.0.1:51820"); }, "profile"},
      {"endpoint unspecified", [] { return replace(base(), "vpn.example.com:51820", "0.0.0.0:51820"); }, "profile"},
      {"endpoint host of 254 bytes",
       [] {
         // 63 + 1 + 63 + 1 + 63 + 1 + 60 + 2 = 254 bytes. No label is longer than 63, so the total
         // length is the only limit exceeded.
         std::string host = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                            std::string(60, 'd') + ".e";
         return replace(base(), "vpn.example.com:51820", host + ":1");
       },
       "profile"},
      // obfuscation
      {"plain wireguard", [] { return drop(drop(drop(base(), "Jc = 4"), "Jmin = 40"), "Jmax = 70"); }, "unsupported"},
      {"only h1", [] { return addInterface(drop(drop(drop(base(), "Jc = 4"), "Jmin = 40"), "Jmax = 70"), "H1 = 5"); },
       ""},
      {"jc 129", [] { return replace(base(), "Jc = 4", "Jc = 129"); }, "profile"},
      {"jc negative", [] { return replace(base(), "Jc = 4", "Jc = -1"); }, "profile"},
      {"s1 1481", [] { return addInterface(base(), "S1 = 1481"); }, "profile"},
      {"s4 1480 with leading zeros", [] { return addInterface(base(), "S4 = 01480"); }, ""},
      {"jc 3 with jmin 0", [] { return replace(base(), "Jc = 4\nJmin = 40", "Jc = 3\nJmin = 0"); }, "profile"},
      {"jc 0 with jmin 0", [] { return replace(base(), "Jc = 4\nJmin = 40", "Jc = 0\nJmin = 0"); }, ""},
      {"jmax below jmin", [] { return replace(base(), "Jmin = 40\nJmax = 70", "Jmin = 20\nJmax = 10"); }, "profile"},
      {"h1 5-5", [] { return addInterface(base(), "H1 = 5-5"); }, ""},
      {"h1 6-5", [] { return addInterface(base(), "H1 = 6-5"); }, "profile"},
      {"h1 full range", [] { return addInterface(base(), "H1 = 0-4294967295"); }, "profile"},
      {"h1 too large", [] { return addInterface(base(), "H1 = 4294967296"); }, "profile"},
      {"h ranges overlap", [] { return addInterface(addInterface(base(), "H1 = 100-200"), "H2 = 200-300"); },
       "profile"},
      {"h1 covers the default of h3", [] { return addInterface(base(), "H1 = 1-3"); }, "profile"},
      {"h ranges disjoint",
       [] {
         // Neighbouring ranges touch, at 5 and 6, 99 and 100, 200 and 201, but share no value;
         // both ends count as part of a range, as the overlap at 200 above shows. All four are set
         // so that no default value takes part.
         return addInterface(addInterface(addInterface(addInterface(base(), "H1 = 100-200"), "H2 = 201-300"), "H3 = 5"),
                             "H4 = 6-99");
       },
       ""},
      {"i1 bytes then random", [] { return addInterface(base(), "I1 = <b 0xabcd><r 10>"); }, ""},
      {"i1 r 0", [] { return addInterface(base(), "I1 = <r 0>"); }, "unsupported"},
      {"i1 r 1401", [] { return addInterface(base(), "I1 = <r 1401>"); }, "unsupported"},
      {"i1 counter tag", [] { return addInterface(base(), "I1 = <c>"); }, "unsupported"},
      {"i1 budget 1450", [] { return addInterface(base(), "I1 = " + rtags(1450)); }, ""},
      {"i1 budget 1451", [] { return addInterface(base(), "I1 = " + rtags(1451)); }, "unsupported"},
      {"i2 text before a tag", [] { return addInterface(base(), "I2 = x<t>"); }, "unsupported"},
      {"i1 over 4096 bytes", [] { return addInterface(base(), "I1 = <t>" + std::string(4094, ' ') + "<t>"); },
       "unsupported"},
      // peer extras
      {"psk", [] { return addPeer(base(), "PresharedKey = " + b64(keys().peerPriv.data(), 32)); }, ""},
      {"bad psk", [] { return addPeer(base(), "PresharedKey = AAAA"); }, "profile"},
      {"keepalive 65535", [] { return addPeer(base(), "PersistentKeepalive = 65535"); }, ""},
      {"keepalive 65536", [] { return addPeer(base(), "PersistentKeepalive = 65536"); }, "profile"},
  };
}

TEST(ProfileParser, TableOfCases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
  // which row it was. An accepted profile must leave the error empty.
  for (const auto& c : cases()) {
    auto r = parseProfile(c.text());
    EXPECT_EQ(r.error, c.word) << c.name;
  }
}

TEST(ProfileParser, ResultAndDeviceText) {
  // Values are deliberately not in their simplest form: leading zeros, host bits in a route, a /24
  // on the address, and lines in another order than the device text has. The checks below show
  // which of these are normalised and which are kept.
  std::string text = addPeer(
      addInterface(replace(replace(base(), "10.8.0.2/32", "10.8.0.2/24"), "10.8.0.0/24", "10.8.0.9/24, fd00::/64"),
                   "H1 = 05-7\nS1 = 0015\nMTU = 1420\nI1 = <t>"),
      "PersistentKeepalive = 25\nPresharedKey = " + b64(keys().peerPriv.data(), 32));
  auto r = parseProfile(text);
  ASSERT_TRUE(r.ok()) << r.error;
  const Profile& p = r.profile;
  ASSERT_EQ(p.addrs.size(), 1u);
  // The /24 is dropped: an interface address is kept without its length.
  EXPECT_EQ(p.addrs[0].toString(), "10.8.0.2");
  ASSERT_EQ(p.routes.size(), 2u);
  EXPECT_EQ(p.routes[0].toString(), "10.8.0.0/24");
  EXPECT_EQ(p.host, "vpn.example.com");
  EXPECT_EQ(p.port, "51820");
  EXPECT_EQ(p.mtu, 1420);
  auto hex = [](const Key& k) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (auto b : k) s += {d[b >> 4], d[b & 15]};
    return s;
  };
  // Compares the whole text, so order and spelling are both fixed. 0015 and 05-7 pass through as
  // written, s1 comes before h1 and the preshared key before the keepalive whatever the input
  // order, and the routes appear in cleared form. There is no endpoint line: the device tests
  // append one themselves before ipcSet.
  EXPECT_EQ(p.config, "private_key=" + hex(keys().priv) +
                          "\njc=4\njmin=40\njmax=70\ns1=0015\nh1=05-7\ni1=<t>\npublic_key=" + hex(keys().peerPub) +
                          "\npreshared_key=" + hex(keys().peerPriv) +
                          "\npersistent_keepalive_interval=25\nallowed_ip=10.8.0.0/24\nallowed_ip=fd00::/64\n");
  EXPECT_TRUE(permits(p, net::IpAddress::v4(10, 8, 0, 77)));
  EXPECT_FALSE(permits(p, net::IpAddress::v4(10, 9, 0, 1)));
  EXPECT_FALSE(permits(p, *net::IpAddress::parse("fd00::5")));  // no IPv6 interface address
  // The port stays text and keeps its leading zero, so a user of it has to convert it. The
  // brackets around the IPv6 host are not part of the port, and upper-case hex digits are
  // accepted.
  EXPECT_EQ(parseProfile(replace(base(), "vpn.example.com:51820", "[2001:DB8::1]:051820")).profile.port, "051820");
}

// Random damage to a good profile never crashes the parser, and whatever it
// accepts still yields a complete device text.
TEST(ProfileParser, SurvivesDamagedInput) {
  // Adds tags, a header range and a size, so that the damage also reaches the parsing of those
  // values.
  std::string good = addInterface(base(), "I1 = <b 0xabcd><r 10><t>\nH1 = 7-9\nS1 = 3");
  // A fixed seed repeats the same edits on every run. The keys in the text are new each time,
  // though, so a failure that depends on key characters may not come back.
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps, so the overflow here is well defined.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; ++i) {
    std::string t = good;
    int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = next() % t.size();
      switch (next() % 3) {
        case 0:
          t[at] = static_cast<char>(next() % 256);
          break;
        case 1:
          // `at` is inside the string, and erase stops at its end when fewer characters remain
          // than asked for.
          t.erase(at, 1 + next() % 8);
          break;
        default:
          // The literal has 11 characters, and index 11 is its terminating NUL, so a NUL byte is
          // inserted now and then as well.
          t.insert(at, 1, "=[]#;<>\n, -"[next() % 12]);
          break;
      }
      // An erase can empty the text, and the next edit would then compute a remainder by zero.
      if (t.empty()) t = "x";
    }
    auto r = parseProfile(t);
    // Some damage leaves a valid profile, for example another digit in Jmax, so acceptance is no
    // error. Only then are the fields checked; for a refused text it is enough that the parser
    // returns.
    if (r.ok()) {
      EXPECT_EQ(r.profile.config.rfind("private_key=", 0), 0u);
      EXPECT_FALSE(r.profile.addrs.empty());
      EXPECT_FALSE(r.profile.routes.empty());
    }
  }
}

TEST(ProfileParser, KeyAndBoundedSpec) {
  // A key comes back as 64 hex digits for 32 bytes. value_or turns a refusal into size 0, a plain
  // test failure instead of a read from an empty optional.
  EXPECT_EQ(key(pubB64()).value_or("").size(), 64u);
  // Without the closing '=' the text is refused, although the 43 characters hold all the key bits.
  EXPECT_FALSE(key(pubB64().substr(0, 43)));
  EXPECT_FALSE(key("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="));
  EXPECT_TRUE(boundedSpec("<b 0xab><t><rc 5><rd 5>"));
  EXPECT_TRUE(boundedSpec("<b ab>"));
  // Three hex digits do not make whole bytes. The 0x prefix, by contrast, may be left out, as the
  // line above shows.
  EXPECT_FALSE(boundedSpec("<b 0xabc>"));
  EXPECT_FALSE(boundedSpec(" <t>"));
  EXPECT_FALSE(boundedSpec(""));
  EXPECT_FALSE(boundedSpec(std::string(4097, ' ')));
  // Exactly 4096 bytes, 3 for the tag and 4093 spaces. Spaces after a tag are accepted, while one
  // before the first tag is not.
  EXPECT_TRUE(boundedSpec("<t>" + std::string(4093, ' ')));
}

}  // namespace
}  // namespace pellix::profile
