// The pieces of "open" that need no gateway: candidates, the probe's
// judgement and the diagnosis table.
#include <gtest/gtest.h>

#include "open.h"

namespace pellix::tunnel {
namespace {

// `text` must be a valid address, as the parse result is dereferenced unchecked.
net::IpAddress ip(const char* text) { return *net::IpAddress::parse(text); }

TEST(Candidates, Table) {
  using V = std::vector<net::IpAddress>;
  struct Case {
    const char* name;
    V in;
    V out;
  } cases[] = {
      {"two v4 then v6", {ip("192.0.2.1"), ip("192.0.2.2"), ip("2001:db8::1")}, {ip("192.0.2.1"), ip("2001:db8::1")}},
      {"two v4", {ip("192.0.2.1"), ip("192.0.2.2")}, {ip("192.0.2.1"), ip("192.0.2.2")}},
      {"one address twice", {ip("192.0.2.1")}, {ip("192.0.2.1"), ip("192.0.2.1")}},
      {"repeat skipped", {ip("192.0.2.1"), ip("192.0.2.1"), ip("192.0.2.3")}, {ip("192.0.2.1"), ip("192.0.2.3")}},
      {"mapped is v4", {ip("::ffff:192.0.2.1"), ip("192.0.2.1")}, {ip("192.0.2.1"), ip("192.0.2.1")}},
      {"mapped v4 vs v6", {ip("2001:db8::1"), ip("::ffff:192.0.2.9")}, {ip("2001:db8::1"), ip("192.0.2.9")}},
      {"multicast and unspecified skipped",
       {ip("224.0.0.1"), ip("0.0.0.0"), ip("::"), ip("2001:db8::5")},
       {ip("2001:db8::5"), ip("2001:db8::5")}},
      {"only multicast", {ip("224.0.0.1"), ip("ff02::1")}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidates(c.in), c.out) << c.name;
}

// Literals need no name service, and IPv6 brackets are stripped. The .invalid domain is reserved
// and never resolves, so the last case shows that a failed lookup gives an empty list.
TEST(LookupGateway, LiteralsAreTheirOwnAddress) {
  EXPECT_EQ(lookupGateway("192.0.2.7"), std::vector<net::IpAddress>{ip("192.0.2.7")});
  EXPECT_EQ(lookupGateway("[2001:db8::7]"), std::vector<net::IpAddress>{ip("2001:db8::7")});
  EXPECT_TRUE(lookupGateway("no-such-host.invalid").empty());
}

// A 200 is accepted only if its realm_url matches the origin, with one trailing slash tolerated,
// its result is success and is_incompatible is not true. Statuses 500 and 503 blame the server and
// 429 the rate, while 404 counts as the wrong realm.
TEST(Probe, JudgingTheServerSettings) {
  const std::string origin = "https://chat.example.com";
  struct Case {
    int status;
    const char* body;
    const char* word;
  } cases[] = {
      {200, R"({"result":"success","realm_url":"https://chat.example.com"})", ""},
      {200, R"({"result":"success","realm_url":"https://chat.example.com/"})", ""},
      {200, R"({"result":"success","realm_url":"https://chat.example.com//"})", "realmMismatch"},
      {200, R"({"result":"success","realm_url":"https://other.example.com"})", "realmMismatch"},
      {200, R"({"result":"success","realm_url":"https://chat.example.com","is_incompatible":false})", ""},
      {200, R"({"result":"success","realm_url":"https://chat.example.com","is_incompatible":true})", "realmMismatch"},
      {200, R"({"result":"error","realm_url":"https://chat.example.com"})", "realmMismatch"},
      {200, R"({"result":"success"})", "realmMismatch"},
      {200, "[]", "realmMismatch"},
      {503, "{}", "tunnelServer"},
      {500, "{}", "tunnelServer"},
      {429, "{}", "rate"},
      {404, "{}", "realmMismatch"},
  };
  for (const Case& c : cases) {
    Result r = Result::answer(c.status, c.body);
    EXPECT_EQ(judgeSettings(r, origin), c.word) << c.status << " " << c.body;
  }
}

// What counts is a nonzero last_handshake_time_sec: a zero or a missing line means that no
// handshake took place.
TEST(Diagnosis, HandshakeInState) {
  EXPECT_TRUE(handshakeCompleted("public_key=ab\nlast_handshake_time_sec=1700000000\nlast_handshake_time_nsec=1\n"));
  EXPECT_FALSE(handshakeCompleted("public_key=ab\nlast_handshake_time_sec=0\n"));
  EXPECT_FALSE(handshakeCompleted("public_key=ab\n"));
  EXPECT_FALSE(handshakeCompleted(""));
}

class FakeLink final : public Link {
 public:
  GatewayCounters c;
  bool handshake = false;
  GatewayCounters counters() const override { return c; }
  bool handshakeDone() const override { return handshake; }
  void close() override {}
};

// The rows read as steps: a resolved name gives tunnelServer, else a handshake gives dns, else a
// received count above 0 gives unconfirmed. With nothing received, the word is handshake only if
// `batch` is set and there is no issue; otherwise it is gateway, even with 5 sent.
TEST(Diagnosis, ConnectionFailureTable) {
  struct Case {
    bool resolved;
    std::uint32_t sent, received;
    bool batch;
    const char* issue;
    bool handshake;
    const char* word;
  } cases[] = {
      {true, 5, 5, true, "", true, "tunnelServer"},     {false, 5, 3, true, "", true, "dns"},
      {false, 5, 3, true, "", false, "unconfirmed"},    {false, 5, 0, true, "", false, "handshake"},
      {false, 5, 0, true, "refused", false, "gateway"}, {false, 0, 0, false, "", false, "gateway"},
      {false, 5, 0, false, "", false, "gateway"},
  };
  for (const Case& c : cases) {
    Tunnel t;
    auto link = std::make_unique<FakeLink>();
    link->c = {4, c.sent, c.received, c.batch, c.issue};
    link->handshake = c.handshake;
    // The fake is filled in first, because `link` is null after the move.
    t.link = std::move(link);
    t.resolved = c.resolved;
    EXPECT_EQ(connectionFailure(t), c.word) << c.word;
  }
}

}  // namespace
}  // namespace pellix::tunnel
