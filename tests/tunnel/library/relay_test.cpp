// The relay's handling of answers, against a TLS server on loopback.
#include <gtest/gtest.h>
#include <zlib.h>

#include "loopback.h"
#include "relay.h"

namespace pellix::tunnel {
namespace {

using test::answer;
using test::ServerConnection;
using test::ServerRequest;
using test::TlsServer;

std::string gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits selects a gzip wrapper instead of a zlib one.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so one deflate call with Z_FINISH completes the stream;
  // the surplus is cut off below.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = (Bytef*)data.data();
  z.avail_in = uInt(data.size());
  z.next_out = (Bytef*)out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds a chunked body with hexadecimal sizes: "abcde" in pieces of 2 becomes chunks of 2, 2 and
// 1, then the zero chunk. `piece` must be above 0, or the loop never advances.
std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += piece) {
    std::string part = body.substr(i, piece);
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The eight-byte PNG signature and filler: enough for detection by content, though not a decodable
// image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');

struct Relayed {
  Result result;
  std::vector<ServerRequest> requests;
  int connections = 0;
};

// Runs one relayed request against a server that answers with `raw`.
Relayed relayOnce(const std::string& raw, Call call, bool otherAuthority = false,
                  Clock::duration limit = std::chrono::seconds(10)) {
  // Declared before the tunnel, so the tunnel is destroyed first and the server outlives its
  // client.
  TlsServer server([raw](const ServerRequest&, ServerConnection& c) { c.write(raw); }, otherAuthority);
  auto tunnel = test::loopbackTunnel(server);
  if (call.url.rfind("https://", 0) != 0) call.url = tunnel->origin.text + call.url;
  if (call.method.empty()) call.method = "GET";
  Relayed out;
  out.result = relay(*tunnel, tunnel->root->child(limit), call);
  tunnel->client->closeIdle();
  out.requests = server.requests();
  out.connections = server.connections();
  return out;
}

Call get(const std::string& path) {
  Call c;
  c.method = "GET";
  c.url = path;
  return c;
}

TEST(Relay, AnswersPassThroughWithStatusAndBody) {
  auto r = relayOnce(answer(200, R"({"result":"success","n":1})"), get("/api/v1/users/me"));
  EXPECT_EQ(r.result.error, "");
  EXPECT_EQ(r.result.status, 200);
  EXPECT_EQ(r.result.body, R"({"result":"success","n":1})");
  auto r401 = relayOnce(answer(401, R"({"result":"error","code":"UNAUTHORIZED"})"), get("/api/v1/users/me"));
  EXPECT_EQ(r401.result.status, 401);
  EXPECT_EQ(r401.result.body, R"({"result":"error","code":"UNAUTHORIZED"})");
}

// A failing status matters more than its body, so the HTML of a 502 is replaced by {}. Under a 200
// the missing JSON is itself the failure.
TEST(Relay, NonJsonAnswers) {
  auto html502 =
      relayOnce(answer(502, "<html>bad gateway</html>", "Content-Type: text/html\r\n"), get("/api/v1/users/me"));
  EXPECT_EQ(html502.result.status, 502);
  EXPECT_EQ(html502.result.body, "{}");
  auto html200 = relayOnce(answer(200, "<html></html>", "Content-Type: text/html\r\n"), get("/api/v1/users/me"));
  EXPECT_EQ(html200.result.error, "malformed");
}

// The same 302 ends differently by path: an API call reports realmMismatch, while an image comes
// back as 404 without a body. The single recorded request shows that this server was not asked
// again.
TEST(Relay, RedirectsAreNeverFollowed) {
  std::string redirect = answer(302, "", "Location: https://evil.example/\r\n");
  EXPECT_EQ(relayOnce(redirect, get("/api/v1/users/me")).result.error, "realmMismatch");
  auto image = relayOnce(redirect, get("/user_avatars/2/a.png"));
  EXPECT_EQ(image.result.status, 404);
  EXPECT_EQ(image.result.body, "");
  EXPECT_EQ(image.requests.size(), 1u);
}

TEST(Relay, ChunkedAndGzipBodies) {
  // Spaces inside an array keep the JSON valid while making it large: 200,034 bytes, or 29 chunks
  // of up to 7000. The 333-byte pieces further down cut the gzip stream at points unrelated to its
  // structure.
  std::string json = R"({"result":"success","messages":[)" + std::string(200000, ' ') + "]}";
  auto c =
      relayOnce("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(json, 7000), get("/api/v1/messages"));
  EXPECT_EQ(c.result.body, json);
  std::string packed = gzip(json);
  auto g = relayOnce(answer(200, packed, "Content-Encoding: gzip\r\n"), get("/api/v1/messages"));
  EXPECT_EQ(g.result.body, json);
  auto gc = relayOnce(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(packed, 333),
      get("/api/v1/messages"));
  EXPECT_EQ(gc.result.body, json);
  EXPECT_EQ(g.requests.at(0).headers.at("accept-encoding"), "gzip");
}

TEST(Relay, CapsCountDecodedBytes) {
  // Two brackets and kJsonCap - 1 spaces make kJsonCap + 1 bytes; `fits` below has one space less
  // and lands exactly on the cap.
  std::string big = "[" + std::string(kJsonCap - 1, ' ') + "]";  // one byte over
  EXPECT_EQ(relayOnce(answer(200, big), get("/api/v1/messages")).result.error, "unavailable");
  std::string fits = "[" + std::string(kJsonCap - 2, ' ') + "]";
  EXPECT_EQ(relayOnce(answer(200, gzip(fits), "Content-Encoding: gzip\r\n"), get("/api/v1/messages")).result.status,
            200);
  // Compressed, this is far smaller than the cap, so its refusal shows that the limit applies to
  // the unpacked size.
  EXPECT_EQ(relayOnce(answer(200, gzip(big), "Content-Encoding: gzip\r\n"), get("/api/v1/messages")).result.error,
            "unavailable");
  // Content-Length matches the shortened data, so the HTTP framing is whole and only the gzip
  // stream breaks off.
  std::string broken = gzip(fits).substr(0, 1000);
  EXPECT_EQ(relayOnce(answer(200, broken, "Content-Encoding: gzip\r\n"), get("/api/v1/messages")).result.error,
            "unavailable");
}

TEST(Relay, OverlongHeadersAndBrokenAnswers) {
  std::string longHeaders = "HTTP/1.1 200 OK\r\nX-Fill: " + std::string(70000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}";
  EXPECT_EQ(relayOnce(longHeaders, get("/api/v1/users/me")).result.error, "unavailable");
  EXPECT_EQ(relayOnce("garbage\r\n\r\n", get("/api/v1/users/me")).result.error, "unavailable");
  // Five of 100 promised bytes arrive and the server then waits for another request, so it is the
  // 500 ms limit that ends the read.
  EXPECT_EQ(relayOnce("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":", get("/api/v1/users/me"), false,
                      std::chrono::milliseconds(500))
                .result.error,
            "unavailable");
}

TEST(Relay, ImageMode) {
  // Declared as text/plain but accepted: the type is judged by the bytes, not by the header.
  auto png = relayOnce(answer(200, kPng, "Content-Type: text/plain\r\n"), get("/user_avatars/2/a.png"));
  EXPECT_EQ(png.result.status, 200);
  EXPECT_NE(png.result.body.find("\"image\":\"iVBORw0KGg"), std::string::npos);
  EXPECT_NE(png.result.body.find("\"result\":\"success\""), std::string::npos);
  EXPECT_EQ(png.requests.at(0).headers.at("accept"), "image/png,image/jpeg,image/webp,image/gif");
  auto svg = relayOnce(answer(200, "<svg/>", "Content-Type: image/svg+xml\r\n"), get("/user_avatars/2/a.svg"));
  EXPECT_EQ(svg.result.status, 415);
  // kPng's 108 bytes and 2 MiB of filler, 2,097,260 in all, exceed the image limit.
  auto large = relayOnce(answer(200, kPng + std::string(2 << 20, 'x')), get("/static/images/a.png"));
  EXPECT_EQ(large.result.status, 413);
  EXPECT_EQ(large.result.body, "");
  auto missing = relayOnce(answer(404, "{}"), get("/user_avatars/2/a.png"));
  EXPECT_EQ(missing.result.status, 404);
}

// A refusal has to come before dialing, hence the check for zero connections. Bare paths receive
// the right origin from relayOnce, so those rows fail on what follows the host or on the method.
// The capabilities path takes no query, not even a lone "?", whereas messages keeps its query in
// the check after the loop.
TEST(Relay, RefusedAddressesNeverConnect) {
  struct Case {
    const char* method;
    std::string url;
  } cases[] = {
      {"GET", "https://other.example.com/api/v1/users"},
      {"GET", "https://user@chat.pellix.test/api/v1/users"},
      {"GET", "/api/v1/users#x"},
      {"GET", "/api/v1/messages/5/history"},
      {"PATCH", "/api/v1/messages/0123"},
      {"GET", "/api/v1/pellix/push/capabilities?x=1"},
      {"GET", "/api/v1/pellix/push/capabilities?"},
      {"PUT", "/api/v1/messages/5"},
      {"GET", "/user_uploads/2/ab/x.png"},
      {"POST", "/user_avatars/2/a.png"},
      {"GET", "/api/v1/users%2fme"},
  };
  for (const Case& c : cases) {
    Call call;
    call.method = c.method;
    call.url = c.url;
    auto r = relayOnce(answer(200, "{}"), call);
    EXPECT_EQ(r.result.error, "realmMismatch") << c.method << " " << c.url;
    EXPECT_EQ(r.connections, 0) << c.url;
  }
  auto push = relayOnce(answer(200, "{}"), get("/api/v1/pellix/push/capabilities"));
  EXPECT_EQ(push.result.status, 200);
  auto query = relayOnce(answer(200, "{}"), get("/api/v1/messages?anchor=newest"));
  EXPECT_EQ(query.requests.at(0).target, "/api/v1/messages?anchor=newest");
}

TEST(Relay, UnsafeHeaderAndFormValuesAreRefused) {
  Call auth = get("/api/v1/users/me");
  // Sent as given, the line break would end the header and start a second one.
  auth.authorization = "Basic abc\r\nX-Evil: 1";
  auto r = relayOnce(answer(200, "{}"), auth);
  EXPECT_EQ(r.result.error, "malformed");
  EXPECT_EQ(r.connections, 0);
  Call nonAscii = get("/api/v1/users/me");
  nonAscii.authorization = "Basic \xd0\xb0";
  EXPECT_EQ(relayOnce(answer(200, "{}"), nonAscii).result.error, "malformed");
  Call form;
  form.method = "POST";
  form.url = "/api/v1/messages";
  // The explicit length keeps the zero byte, at which a plain literal would be cut off.
  form.form = {{"content", std::string("a\0b", 3)}};
  EXPECT_EQ(relayOnce(answer(200, "{}"), form).result.error, "malformed");
  form.form = {{"con\ntent", "x"}};
  EXPECT_EQ(relayOnce(answer(200, "{}"), form).result.error, "malformed");
}

TEST(Relay, RequestHeadersAndFormBody) {
  Call post;
  post.method = "POST";
  post.url = "/api/v1/messages";
  post.authorization = "Basic dXNlcjprZXk=";
  // Given out of order: the body below has the fields sorted by name, spaces as +, and the
  // newline, & and UTF-8 bytes percent-encoded. The last letter of the second line's first word is
  // Cyrillic, hence its %D0%B0.
  post.form = {{"to", "[7]"}, {"content", "Привет, мир\nstrokа 2 & more"}, {"type", "direct"}};
  auto r = relayOnce(answer(200, R"({"result":"success","id":9})"), post);
  ASSERT_EQ(r.requests.size(), 1u);
  const ServerRequest& q = r.requests[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/api/v1/messages");
  EXPECT_EQ(q.headers.at("authorization"), "Basic dXNlcjprZXk=");
  EXPECT_EQ(q.headers.at("user-agent"), "Pellix/0.9.1");
  EXPECT_EQ(q.headers.at("accept"), "application/json");
  EXPECT_EQ(q.headers.at("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(q.body,
            "content=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%2C+%D0%BC%D0%B8%D1%80%0Astrok%D0%B0+2+%26+more"
            "&to=%5B7%5D&type=direct");

  // A POST declares the form type even with an empty body, while a DELETE does so only once it has
  // fields.
  Call empty;
  empty.method = "POST";
  empty.url = "/api/v1/register";
  auto e = relayOnce(answer(200, "{}"), empty);
  EXPECT_EQ(e.requests.at(0).body, "");
  EXPECT_EQ(e.requests.at(0).headers.at("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(e.requests.at(0).headers.count("authorization"), 0u);

  Call del;
  del.method = "DELETE";
  del.url = "/api/v1/messages/5";
  auto d = relayOnce(answer(200, "{}"), del);
  EXPECT_EQ(d.requests.at(0).headers.count("content-type"), 0u);
  del.form = {{"queue_id", "q1"}};
  del.url = "/api/v1/events";
  auto d2 = relayOnce(answer(200, "{}"), del);
  EXPECT_EQ(d2.requests.at(0).headers.at("content-type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(d2.requests.at(0).body, "queue_id=q1");
}

TEST(Relay, CertificateFailure) {
  // The certificate names the right host but is signed by the authority the client does not trust.
  auto r = relayOnce(answer(200, "{}"), get("/api/v1/users/me"), /*otherAuthority=*/true);
  EXPECT_EQ(r.result.error, "certificate");
}

TEST(Relay, ConnectionsAreReused) {
  // One server and one tunnel serve all three calls; relayOnce makes new ones each time and could
  // not show reuse.
  TlsServer server([](const ServerRequest&, ServerConnection& c) { c.write(answer(200, "{}")); });
  auto tunnel = test::loopbackTunnel(server);
  for (int i = 0; i < 3; ++i) {
    Result r =
        relay(*tunnel, tunnel->root->child(std::chrono::seconds(5)), get(tunnel->origin.text + "/api/v1/users/me"));
    EXPECT_EQ(r.status, 200);
  }
  EXPECT_EQ(server.connections(), 1);
}

TEST(Relay, TimeLimitEndsAStalledAnswer) {
  // The handler refers to this from a server thread, so it is declared before the server and
  // outlives it.
  std::atomic<bool> release{false};
  TlsServer server([&](const ServerRequest&, ServerConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto tunnel = test::loopbackTunnel(server);
  auto started = Clock::now();
  Result r = relay(*tunnel, tunnel->root->child(std::chrono::milliseconds(300)),
                   get(tunnel->origin.text + "/api/v1/users/me"));
  EXPECT_EQ(r.error, "unavailable");
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
  // Must be set before the server is destroyed, as its destructor joins the thread that loops on
  // it. The checks above use EXPECT, so a failure still gets here.
  release = true;
}

// A GET of events with this queue query is allowed 115 seconds; the same address under DELETE, or
// a GET without the query, gets 18. No server is involved.
TEST(Relay, SendLimits) {
  Tunnel t;
  t.origin = *parseOrigin("https://chat.example.com");
  Call poll = get("https://chat.example.com/api/v1/events?queue_id=1&last_event_id=-1");
  EXPECT_EQ(sendLimit(t, poll), std::chrono::seconds(115));
  poll.method = "DELETE";
  EXPECT_EQ(sendLimit(t, poll), std::chrono::seconds(18));
  EXPECT_EQ(sendLimit(t, get("https://chat.example.com/api/v1/events")), std::chrono::seconds(18));
}

}  // namespace
}  // namespace pellix::tunnel
