// The exports end to end inside the process: decoding, dispatch, error
// words, buffers; "send" and downloads through a tunnel to a loopback server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "loopback.h"
#include "pellixawg.h"
#include "registries.h"

namespace pellix::tunnel {
namespace {

using test::answer;
using test::ServerConnection;
using test::ServerRequest;
using test::TlsServer;

// The reply is copied before it goes back through PellixFree, since the library owns the
// allocation. PellixCall must return a string here, never null.
std::string call(const std::string& request) {
  char* reply = PellixCall(request.c_str());
  std::string out = reply;
  PellixFree(reply);
  return out;
}

// Replies are compared as exact text, so key order and spacing count. The first two rows belong
// together: key names match in any of the letter cases used here, but the value "Close" is not the
// operation "close". Closing an unknown id still succeeds with an empty object.
TEST(Exports, DispatchAndErrorWords) {
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"OP":"close","Id":"t1"})", "{}"},
      {R"({"op":"Close","id":"t1"})", R"({"error":"unavailable"})"},
      {R"({"op":"send","url":"https://chat.example.com/api/v1/users/me","method":"GET"})",
       R"({"error":"unavailable"})"},
      {R"({"op":"send","id":"nobody","url":"https://chat.example.com/api/v1/users/me","method":"GET"})",
       R"({"error":"unavailable"})"},
      {R"({"op":"frobnicate","id":"t1"})", R"({"error":"unavailable"})"},
      {R"({"op":"open"})", R"({"error":"unavailable"})"},
      {"not json", R"({"error":"malformed"})"},
      {R"({"op":"close","id":"t1","limit":"5"})", R"({"error":"malformed"})"},
      {R"({"op":"cancelFile","id":"t1","token":"x"})", "{}"},
      {R"({"op":"uploadProgress","id":"t1","token":"x"})", R"({"status":200,"body":{"sent":0}})"},
      {R"({"op":"upload","id":"t1","token":"x"})", R"({"status":400})"},
      {R"({"op":"inspect","profile":""})", R"({"error":"profile"})"},
      {R"({"op":"inspect","profile":"[Interface]\nListenPort = 51820\n"})", R"({"error":"unsupported"})"},
      {R"({"op":"open","id":"o1","origin":"https://10.0.0.1","profile":"x"})", R"({"error":"realmMismatch"})"},
      // A hex IPv4 form is refused here too, before the profile is looked at.
      {R"({"op":"open","id":"o1","origin":"https://0x7f.1","profile":"x"})", R"({"error":"realmMismatch"})"},
      {R"({"op":"open","id":"o1","origin":"https://chat.example.com/","profile":"x"})", R"({"error":"realmMismatch"})"},
      {R"({"op":"open","id":"o1","origin":"https://chat.example.com:0","profile":"x"})",
       R"({"error":"realmMismatch"})"},
      {R"({"op":"open","id":"o1","origin":"https://chat.example.com","ca":"AAAA","profile":"x"})",
       R"({"error":"certificate"})"},
      {R"({"op":"open","id":"o1","origin":"https://lab.pellix.localhost:18443","ca":"AAAA","profile":"x"})",
       R"({"error":"certificate"})"},
      {R"({"op":"open","id":"o1","origin":"https://chat.example.com","profile":"x"})", R"({"error":"profile"})"},
  };
  // The request is printed on a mismatch, which tells the failing row apart.
  for (const Case& c : cases) EXPECT_EQ(call(c.request), c.reply) << c.request;
  // A request nested 200,000 deep is answered, not a crash.
  const int depth = 200'000;
  // Without the nested member this request would be answered "{}", as in the table, so the error
  // comes from the nesting alone.
  EXPECT_EQ(call(R"({"op":"close","id":"t1","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}"),
            R"({"error":"malformed"})");
  // `call` takes a std::string and cannot pass a null request, so this goes to the export
  // directly. Freeing null at the end must do nothing.
  char* reply = PellixCall(nullptr);
  EXPECT_STREQ(reply, R"({"error":"malformed"})");
  PellixFree(reply);
  PellixFree(nullptr);
}

// The same certificate is offered for two origins. The profile "x" is invalid on purpose: the
// error "profile" proves that the certificate was accepted, while "certificate" shows that opening
// stopped earlier.
TEST(Exports, LabOriginTakesOneAuthority) {
  std::string ca = test::TestPki::get().caDer;
  std::string b64;
  {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= ca.size(); i += 3) {
      // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4d616e,
      // giving 19, 22, 5, 46 and so "TWFu". The casts stop bytes above 127 from being
      // sign-extended.
      unsigned n = (unsigned char)ca[i] << 16 | (unsigned char)ca[i + 1] << 8 | (unsigned char)ca[i + 2];
      b64 += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
    }
    // One or two leftover bytes are padded to a full group: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=".
    if (ca.size() - i == 1) {
      unsigned n = (unsigned char)ca[i] << 16;
      b64 += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
    } else if (ca.size() - i == 2) {
      unsigned n = (unsigned char)ca[i] << 16 | (unsigned char)ca[i + 1] << 8;
      b64 += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
    }
  }
  // A usable authority gets past the TLS check to the profile.
  EXPECT_EQ(call(R"({"op":"open","id":"o1","origin":"https://lab.pellix.localhost:18443","profile":"x","ca":")" + b64 +
                 "\"}"),
            R"({"error":"profile"})");
  EXPECT_EQ(call(R"({"op":"open","id":"o1","origin":"https://chat.example.com","profile":"x","ca":")" + b64 + "\"}"),
            R"({"error":"certificate"})");
}

TEST(Exports, DownloadStatusesAndBuffers) {
  // These starting values are markers: a failed download must leave the length and the type as
  // they were and set only the status.
  int32_t length = -1, status = 0;
  char type[128] = "untouched";
  EXPECT_EQ(PellixDownload("not json", &length, &status, type), nullptr);
  EXPECT_EQ(status, 400);
  EXPECT_EQ(PellixDownload(R"({"limit":"x"})", &length, &status, type), nullptr);
  EXPECT_EQ(status, 400);
  // The length pointer is null here, which this failing path has to tolerate.
  EXPECT_EQ(PellixDownload(R"({"id":"nobody"})", nullptr, &status, type), nullptr);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(PellixDownload(R"({"id":"nobody","token":"t","limit":5})", &length, &status, type), nullptr);
  EXPECT_EQ(status, 503);
  EXPECT_EQ(length, -1);
  EXPECT_STREQ(type, "untouched");

  TlsServer server([](const ServerRequest& q, ServerConnection& c) {
    // The long type has 12 + 120 = 132 characters, more than the 128-byte `type` buffer holds, and
    // the download is expected to fail with 415.
    if (q.target.find("long-type") != std::string::npos)
      c.write(answer(200, "abc", "Content-Type: application/" + std::string(120, 'x') + "\r\n"));
    else
      c.write(answer(200, "PNGDATA", "Content-Type: image/png\r\n"));
  });
  auto tunnel = test::loopbackTunnel(server);
  // The tunnel is put straight into the registry, so the exports find it by id without an "open"
  // and its profile.
  tunnels().add("dl", tunnel);
  // The JSON is left open inside the url value. Each call below adds a file name, the closing
  // quote and the brace.
  std::string base = R"({"id":"dl","token":"t","authorization":"Basic eA==","limit":100,"url":")" +
                     tunnel->origin.text + "/user_uploads/2/ab/";
  uint8_t* bytes = PellixDownload((base + "pic.png\"}").c_str(), &length, &status, type);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(status, 200);
  // The byte count comes from `length`, not from a terminator in the data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "PNGDATA");
  EXPECT_STREQ(type, "image/png");
  PellixFree(bytes);
  // The successful download wrote 7 here, so the marker is restored before the next failure is
  // checked.
  length = -1;
  EXPECT_EQ(PellixDownload((base + "long-type\"}").c_str(), &length, &status, type), nullptr);
  EXPECT_EQ(status, 415);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(call(R"({"op":"close","id":"dl"})"), "{}");
}

// The server's JSON comes back nested under "body", beside the HTTP status. The second open
// carries a bad profile, yet must answer "unavailable" and not "profile": the taken id is noticed
// first.
TEST(Exports, SendThroughARegisteredTunnel) {
  TlsServer server([](const ServerRequest&, ServerConnection& c) {
    c.write(answer(200, R"({"result":"success","email":"a@b.c"})"));
  });
  auto tunnel = test::loopbackTunnel(server);
  tunnels().add("s1", tunnel);
  std::string send = R"({"op":"send","id":"s1","method":"GET","authorization":"Basic eA==","url":")" +
                     tunnel->origin.text + "/api/v1/users/me\"}";
  EXPECT_EQ(call(send), R"({"status":200,"body":{"result":"success","email":"a@b.c"}})");

  // An open under the same id is refused and the live tunnel keeps working.
  EXPECT_EQ(call(R"({"op":"open","id":"s1","origin":"https://chat.example.com","profile":"x"})"),
            R"({"error":"unavailable"})");
  EXPECT_EQ(call(send), R"({"status":200,"body":{"result":"success","email":"a@b.c"}})");
  EXPECT_EQ(call(R"({"op":"close","id":"s1"})"), "{}");
  // The request that worked twice now fails, because close took the id out of the registry.
  EXPECT_EQ(call(send), R"({"error":"unavailable"})");
}

TEST(Exports, CloseWaitsForItsRequests) {
  // The handler captures both objects by reference. They are declared before the server, so they
  // outlive it.
  std::atomic<bool> release{false};
  std::promise<void> started;
  TlsServer server([&](const ServerRequest&, ServerConnection& c) {
    // The header promises 50 bytes and only one is sent, so the client stays blocked in its read
    // until close cancels it. The promise can be set once, so this handler serves a single
    // request.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{");
    started.set_value();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  auto tunnel = test::loopbackTunnel(server);
  tunnels().add("c1", tunnel);
  std::string send = R"({"op":"send","id":"c1","method":"GET","url":")" + tunnel->origin.text + "/api/v1/users/me\"}";
  auto pending = std::async(std::launch::async, [&] { return call(send); });
  // Closing any sooner could come before the request has reached the server, and then nothing
  // would be in flight to cancel.
  started.get_future().wait();
  EXPECT_EQ(call(R"({"op":"close","id":"c1"})"), "{}");
  // close returned: the request it cancelled is over.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(pending.get(), R"({"error":"unavailable"})");
  {
    // The count is read under its mutex. Zero means that no request still holds the tunnel after
    // close.
    std::lock_guard lock(tunnel->usersMutex);
    EXPECT_EQ(tunnel->users, 0);
  }
  // Lets the handler leave its loop, which would otherwise still be running when the server is
  // destroyed.
  release = true;
}

// Sixteen calls with tokens "0" to "15" overlap on an unregistered id. Each must get the same
// answer as a single call, with no reply lost or mixed up.
TEST(Exports, ManyThreadsAtOnce) {
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 16; ++i)
    replies.push_back(std::async(std::launch::async, [i] {
      return call(R"({"op":"uploadProgress","id":"x","token":")" + std::to_string(i) + "\"}");
    }));
  for (auto& r : replies) EXPECT_EQ(r.get(), R"({"status":200,"body":{"sent":0}})");
}

}  // namespace
}  // namespace pellix::tunnel
