// Downloads and uploads through a registered tunnel to a TLS server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "loopback.h"
#include "registries.h"
#include "transfers.h"

namespace pellix::tunnel {
namespace {

using test::answer;
using test::ServerConnection;
using test::ServerRequest;
using test::TlsServer;

// A tunnel registered under a fresh id for the life of the fixture.
struct Registered {
  // Each fixture takes a new id, "t1", "t2" and so on, from a counter that lives as long as the
  // process, so two fixtures alive in one test do not collide in the registry.
  std::string id;
  std::shared_ptr<Tunnel> tunnel;
  explicit Registered(const TlsServer& server) : tunnel(test::loopbackTunnel(server)) {
    static int n = 0;
    id = "t" + std::to_string(++n);
    tunnels().add(id, tunnel);
  }
  // Closes the tunnel only if it is still registered. A test that has already removed it from the
  // registry leaves nothing for this to close a second time.
  ~Registered() {
    if (auto t = tunnels().remove(id)) closeTunnel(*t);
  }
  // Builds a valid call that each test then bends. The token is fixed at "f1", so two downloads
  // from one fixture share the key of id and token; that is how BusyKeyAndCancel provokes its 409.
  Call download(const std::string& path, std::int64_t limit = 1000) const {
    Call c;
    c.id = id;
    c.token = "f1";
    c.authorization = "Basic a2V5";
    c.url = tunnel->origin.text + path;
    c.limit = limit;
    return c;
  }
};

constexpr const char* kFile = "/user_uploads/2/ab/cd/report.pdf";

TEST(Download, BodyAndMediaType) {
  TlsServer server([](const ServerRequest&, ServerConnection& c) {
    // Mixed case and a parameter in the header: the result must be lowercased and cut at the
    // semicolon, "application/pdf".
    c.write(answer(200, "%PDF-1.7 body", "Content-Type: Application/PDF; name=x\r\n"));
  });
  Registered r(server);
  Download d = receiveFile(r.download(kFile));
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.bytes, "%PDF-1.7 body");
  EXPECT_EQ(d.mediaType, "application/pdf");
  auto q = server.requests().at(0);
  EXPECT_EQ(q.target, kFile);
  EXPECT_EQ(q.headers.at("accept-encoding"), "identity");
  EXPECT_EQ(q.headers.at("authorization"), "Basic a2V5");
  EXPECT_EQ(q.headers.at("user-agent"), "Pellix/0.9.1");
}

TEST(Download, Statuses) {
  // Each raw answer is paired with the status the caller should see. The chunk size 7d1 is
  // hexadecimal for 2001, one byte over that case's limit of 2000, and no Content-Length announces
  // it. At the other edge, 1000 bytes under a limit of 1000 still arrive.
  struct Case {
    const char* name;
    std::string raw;
    std::int64_t limit;
    int status;
  } cases[] = {
      {"not found", answer(404, "{}"), 1000, 404},
      {"redirect passes through", answer(302, "", "Location: /x\r\n"), 1000, 302},
      {"empty body", answer(200, "", ""), 1000, 422},
      {"declared too long", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", 1000, 413},
      {"exactly the limit", answer(200, std::string(1000, 'x'), ""), 1000, 200},
      {"undeclared, too long",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d1\r\n" + std::string(2001, 'x') + "\r\n0\r\n\r\n", 2000,
       413},
      {"undeclared, no bytes", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 1000, 422},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc", 1000, 503},
  };
  for (const Case& c : cases) {
    std::string raw = c.raw;
    TlsServer server([raw](const ServerRequest&, ServerConnection& conn) {
      conn.write(raw);
      // Closing is what makes the "cut short" case: 50 bytes are declared, 3 are sent, and the
      // connection then ends, so the client sees a truncated body and not a slow one.
      conn.close();
    });
    Registered r(server);
    Download d = receiveFile(r.download(kFile, c.limit));
    EXPECT_EQ(d.status, c.status) << c.name;
    // No partial data may come out with a failure. In the "cut short" case "abc" was already
    // received, yet the result has to be empty.
    if (c.status != 200) {
      EXPECT_TRUE(d.bytes.empty()) << c.name;
    }
  }
}

TEST(Download, RefusedArguments) {
  TlsServer server([](const ServerRequest&, ServerConnection& c) { c.write(answer(200, "x")); });
  Registered r(server);
  std::vector<std::pair<const char*, Call>> cases;
  // Starts from a call that would succeed and changes one thing, so a 400 can only come from that
  // change.
  auto add = [&](const char* name, auto change) {
    Call c = r.download(kFile);
    change(c);
    cases.emplace_back(name, c);
  };
  add("query", [&](Call& c) { c.url += "?x=1"; });
  add("escaped slash", [&](Call& c) { c.url = r.tunnel->origin.text + "/user_uploads/2/ab%2Fcd/x"; });
  add("dot segment", [&](Call& c) { c.url = r.tunnel->origin.text + "/user_uploads/2/ab/../x"; });
  add("other host", [&](Call& c) { c.url = "https://other.example.com/user_uploads/2/ab/cd/x"; });
  add("no token", [](Call& c) { c.token.clear(); });
  add("no authorization", [](Call& c) { c.authorization.clear(); });
  // Passed through unchecked, this value would end its header line and add a header "X: y" of the
  // caller's choosing.
  add("authorization with a line break", [](Call& c) { c.authorization = "Basic a\r\nX: y"; });
  add("limit 0", [](Call& c) { c.limit = 0; });
  add("limit over 50 MiB", [](Call& c) { c.limit = kDownloadCap + 1; });
  for (auto& [name, call] : cases) EXPECT_EQ(receiveFile(call).status, 400) << name;
  Call thumbnail = r.download("/user_uploads/thumbnail/2/ab/cd/report.pdf/840x560.webp");
  EXPECT_EQ(receiveFile(thumbnail).status, 200);
  // The one connection belongs to the thumbnail download, so none of the refused calls above
  // reached the server.
  EXPECT_EQ(server.connections(), 1);
  // The arguments are valid here and only the tunnel is missing, which gives 503 and not the 400
  // of a bad argument.
  Call unknown = r.download(kFile);
  unknown.id = "no-such-tunnel";
  EXPECT_EQ(receiveFile(unknown).status, 503);
}

// A server that starts an answer and then waits until released.
struct StallingServer {
  // The flags are declared before the server because its handler uses them: members are built in
  // this order and destroyed in reverse, so both outlive the server.
  std::atomic<bool> release{false};
  std::atomic<int> answers{0};
  TlsServer server{[this](const ServerRequest&, ServerConnection& c) {
    // Promises 100 bytes and sends 3, so the client stays in the middle of the body, waiting for
    // the other 97.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    ++answers;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }};
  // Waits until the n-th answer has started; false after 5 s.
  bool started(int n = 1) const {
    for (int i = 0; i < 1000 && answers < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return answers >= n;
  }
  // Runs before the members are destroyed, so a handler still in its loop gets to leave it before
  // the server goes away.
  ~StallingServer() { release = true; }
};

// Well before the 45 s idle limit that would also end a stalled download.
constexpr auto kPromptly = std::chrono::seconds(5);

TEST(Download, BusyKeyAndCancel) {
  StallingServer stalling;
  Registered r(stalling.server);
  // The future is declared after the fixture and the server. If an assertion returns early, its
  // destructor waits for the download first, while what the lambda refers to still exists.
  auto first = std::async(std::launch::async, [&] { return receiveFile(r.download(kFile)).status; });
  // Without this wait the second call could take the key first, and the 409 would land on the
  // wrong download.
  ASSERT_TRUE(stalling.started(1));
  EXPECT_EQ(receiveFile(r.download(kFile)).status, 409);
  EXPECT_EQ(*encodeResult(cancelFile(r.download(kFile))), "{}");
  ASSERT_EQ(first.wait_for(kPromptly), std::future_status::ready) << "the cancel did not end the download";
  EXPECT_EQ(first.get(), 503);

  // The key is free again: a new download under it runs, and cancelling
  // that same key ends it; afterwards nothing runs under it.
  auto second = std::async(std::launch::async, [&] { return receiveFile(r.download(kFile)).status; });
  ASSERT_TRUE(stalling.started(2)) << "the key stayed taken";
  EXPECT_EQ(*encodeResult(cancelFile(r.download(kFile))), "{}");
  ASSERT_EQ(second.wait_for(kPromptly), std::future_status::ready) << "the cancel did not end the second download";
  EXPECT_EQ(second.get(), 503);
  // Cancelling a key with nothing under it is no error: it gives the same "{}" as a cancel that
  // ended a download.
  EXPECT_EQ(*encodeResult(cancelFile(r.download(kFile))), "{}");
}

TEST(Download, CloseWaitsForTheTransfer) {
  StallingServer stalling;
  Registered r(stalling.server);
  auto first = std::async(std::launch::async, [&] { return receiveFile(r.download(kFile)).status; });
  ASSERT_TRUE(stalling.started());
  // Taking the tunnel out of the registry here means the fixture's destructor finds nothing to
  // close, while the returned pointer keeps it alive for closeTunnel.
  auto tunnel = tunnels().remove(r.id);
  closeTunnel(*tunnel);  // ends the scope, then waits for the download
  EXPECT_EQ(first.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(first.get(), 503);
}

// Short idle limits for one test.
struct ShortLimits {
  // Copied by the member initializer, before the constructor body overwrites the limits. They are
  // shared by the whole process, so without the restore in the destructor later tests would run
  // with the short ones.
  TransferLimits saved = transferLimits();
  explicit ShortLimits(std::chrono::milliseconds idle) {
    transferLimits().downloadIdle = idle;
    transferLimits().uploadIdle = idle;
  }
  ~ShortLimits() { transferLimits() = saved; }
};

// The limit is on silence, not on the whole transfer: a download that takes
// several times the limit but keeps moving arrives; one that stops does not.
TEST(Download, IdleLimitSparesASlowTransferAndEndsAStalledOne) {
  // Declared first, so it is destroyed last: the limits return to normal only after the servers
  // and tunnels of this test are gone.
  ShortLimits limits(std::chrono::milliseconds(500));
  const std::string piece(16384, 'p');
  // Ten pieces 120 ms apart take about 1.2 s, more than twice the 500 ms limit, while each single
  // gap stays well below it. A limit on the total time would end this download.
  TlsServer trickle([&](const ServerRequest&, ServerConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(10 * piece.size()) + "\r\n\r\n");
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      c.write(piece);
    }
  });
  Registered slow(trickle);
  auto started = std::chrono::steady_clock::now();
  Download d = receiveFile(slow.download(kFile, 1 << 20));
  EXPECT_EQ(d.status, 200);
  EXPECT_EQ(d.bytes.size(), 10 * piece.size());
  // Guards the test itself: had the transfer finished within 500 ms, its success would say nothing
  // about the idle limit.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));

  StallingServer stalling;
  Registered stalled(stalling.server);
  EXPECT_EQ(receiveFile(stalled.download(kFile)).status, 503);
}

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content) {
    // mkstemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/pellix-upload-XXXXXX";
    int fd = mkstemp(name);
    ::close(fd);
    path = name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // it, so the whole content is on disk before a test passes the path on.
    std::ofstream(path, std::ios::binary) << content;
  }
  ~TempFile() { ::unlink(path.c_str()); }
};

// For an upload, limit carries the exact file size and not an upper bound:
// RefusedArgumentsAndFiles gets 422 for 6 on a file of 5 bytes. The url stays empty because an
// upload that brings one is refused with 400.
Call uploadCall(const Registered& r, const TempFile& file, std::int64_t size, const std::string& name) {
  Call c;
  c.id = r.id;
  c.token = "u1";
  c.authorization = "Basic a2V5";
  c.path = file.path;
  c.name = name;
  c.limit = size;
  return c;
}

TEST(Upload, MultipartFraming) {
  // The second line looks like the start of a multipart delimiter, so the content must pass
  // through untouched even where it resembles the framing.
  std::string content = "line one\r\n--not-a-boundary\r\n" + std::string(100000, 'z');
  TempFile file(content);
  TlsServer server([](const ServerRequest&, ServerConnection& c) {
    c.write(answer(200, R"({"result":"success","url":"/user_uploads/2/ab/report.PDF"})"));
  });
  Registered r(server);
  Result result = sendFile(uploadCall(r, file, std::int64_t(content.size()), "report.PDF"));
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, R"({"result":"success","url":"/user_uploads/2/ab/report.PDF"})");

  ServerRequest q = server.requests().at(0);
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/api/v1/user_uploads");
  EXPECT_EQ(q.headers.at("accept"), "application/json");
  const std::string& type = q.headers.at("content-type");
  ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
  // 30 is the length of "multipart/form-data; boundary=", checked just above. The boundary is read
  // from the request, so the expected body can be built without knowing how it was chosen.
  std::string boundary = type.substr(30);
  EXPECT_GE(boundary.size(), 16u);
  std::string expected = "--" + boundary +
                         "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"report.PDF\"\r\n"
                         "Content-Type: application/pdf\r\n\r\n" +
                         content + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(q.body, expected);
  // The declared length has to cover the framing as well as the file; counting only the file's
  // bytes would cut off the closing boundary.
  EXPECT_EQ(q.headers.at("content-length"), std::to_string(expected.size()));
  EXPECT_EQ(progress().sent({r.id, "u1"}), 0);  // gone once the upload ended
}

TEST(Upload, NameWithoutDotIsOctetStream) {
  TempFile file("abc");
  TlsServer server([](const ServerRequest&, ServerConnection& c) { c.write(answer(200, "{}")); });
  Registered r(server);
  sendFile(uploadCall(r, file, 3, "Makefile"));
  EXPECT_NE(server.requests().at(0).body.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
}

TEST(Upload, RefusedArgumentsAndFiles) {
  TempFile file("12345");
  TlsServer server([](const ServerRequest&, ServerConnection& c) { c.write(answer(200, "{}")); });
  Registered r(server);
  // Two kinds of refusal: 400 when the call itself is malformed, 422 when the call is well formed
  // but the file on disk is not a regular file of the stated size.
  struct Case {
    const char* name;
    // A std::function, since the "url given" case captures the fixture and so cannot be a plain
    // function pointer like the rest.
    std::function<void(Call&)> change;
    int status;
  } cases[] = {
      {"name ..", [](Call& c) { c.name = ".."; }, 400},
      {"name with /", [](Call& c) { c.name = "a/b"; }, 400},
      {"name with quote", [](Call& c) { c.name = "a\"b"; }, 400},
      {"name with line break", [](Call& c) { c.name = "a\r\nb"; }, 400},
      {"name of 256 bytes", [](Call& c) { c.name = std::string(256, 'n'); }, 400},
      {"relative path", [](Call& c) { c.path = "tmp/x"; }, 400},
      {"limit 0", [](Call& c) { c.limit = 0; }, 400},
      {"limit over 100 MiB", [](Call& c) { c.limit = kUploadCap + 1; }, 400},
      {"url given", [&](Call& c) { c.url = r.tunnel->origin.text + "/api/v1/user_uploads"; }, 400},
      {"no token", [](Call& c) { c.token.clear(); }, 400},
      {"size differs", [](Call& c) { c.limit = 6; }, 422},
      {"a directory", [](Call& c) { c.path = "/tmp"; }, 422},
      {"missing file", [](Call& c) { c.path = "/tmp/pellix-no-such-file"; }, 422},
  };
  for (const Case& c : cases) {
    Call call = uploadCall(r, file, 5, "a.txt");
    c.change(call);
    Result result = sendFile(call);
    EXPECT_EQ(result.status, c.status) << c.name;
    // Refusals are reported through the status alone; the error text is for calls that got no
    // usable answer, as with the unknown tunnel at the end.
    EXPECT_EQ(result.error, "") << c.name;
  }
  // The link points at a file that is valid and has the right size, so the 422 is due to the link
  // itself.
  std::string link = file.path + ".link";
  ASSERT_EQ(::symlink(file.path.c_str(), link.c_str()), 0);
  Call viaLink = uploadCall(r, file, 5, "a.txt");
  viaLink.path = link;
  EXPECT_EQ(sendFile(viaLink).status, 422);
  ::unlink(link.c_str());
  EXPECT_EQ(server.connections(), 0);
  Call noTunnel = uploadCall(r, file, 5, "a.txt");
  noTunnel.id = "no-such-tunnel";
  EXPECT_EQ(sendFile(noTunnel).error, "unavailable");
}

TEST(Upload, ServerAnswers) {
  TempFile file("12345");
  // An error status from the server passes through, but its body is dropped. A 200 whose body is
  // unusable becomes status 0 with "unavailable": the HTML is not JSON, and the last case is
  // well-formed JSON, an empty array padded to 70002 bytes.
  struct Case {
    std::string raw;
    int status;
    const char* error;
  } cases[] = {
      {answer(413, R"({"result":"error"})"), 413, ""},
      {answer(200, "<html/>"), 0, "unavailable"},
      {answer(200, "[" + std::string(70000, ' ') + "]"), 0, "unavailable"},
  };
  for (const Case& c : cases) {
    std::string raw = c.raw;
    TlsServer server([raw](const ServerRequest&, ServerConnection& conn) { conn.write(raw); });
    Registered r(server);
    Result result = sendFile(uploadCall(r, file, 5, "a.txt"));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.body, "");
  }
}

TEST(Upload, ProgressAndCancel) {
  std::string content(8 << 20, 'q');
  TempFile file(content);
  const auto total = std::int64_t(content.size());
  // The server reads slowly (about 10 s for the whole file), so the upload
  // is still running while we look and when we cancel it.
  TlsServer server([](const ServerRequest&, ServerConnection& c) { c.write(answer(200, "{}")); }, false, 20);
  Registered r(server);
  auto running = std::async(std::launch::async, [&] { return sendFile(uploadCall(r, file, total, "big.bin")); });
  // Polls the count until the condition holds or about 5 s have passed (1000 rounds of 5 ms). It
  // returns the last count either way, so the caller must check the value again.
  auto sentWhen = [&](auto condition) {
    std::int64_t n = 0;
    for (int i = 0; i < 1000 && !condition(n = progress().sent({r.id, "u1"})); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return n;
  };

  // Progress appears and grows.
  const std::int64_t early = sentWhen([](std::int64_t n) { return n > 0; });
  ASSERT_GT(early, 0) << "no progress";
  const std::int64_t later = sentWhen([&](std::int64_t n) { return n > early; });
  EXPECT_GT(later, early) << "the count did not grow";
  // Still short of the file's size, so the upload is running when the second one is tried and when
  // the cancel comes.
  EXPECT_LT(later, total);

  // While it runs, a second upload under the key is refused.
  EXPECT_EQ(sendFile(uploadCall(r, file, total, "big.bin")).status, 409);

  // Cancelling the key ends it at once with "unavailable", and its count goes.
  Call key;
  key.id = r.id;
  key.token = "u1";
  EXPECT_EQ(*encodeResult(cancelFile(key)), "{}");
  ASSERT_EQ(running.wait_for(kPromptly), std::future_status::ready) << "the cancel did not end the upload";
  Result done = running.get();
  // A cancelled upload has no HTTP status, hence 0 with an error text, unlike the busy key, which
  // is reported as status 409.
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.error, "unavailable");
  // A key with no upload is answered with 200 and a count of 0, not with an error, so a caller may
  // ask once more after the end.
  EXPECT_EQ(*encodeResult(uploadProgress(key)), R"({"status":200,"body":{"sent":0}})");
}

TEST(Upload, CancelEndsItWithUnavailable) {
  std::string content(4 << 20, 'q');
  TempFile file(content);
  std::atomic<bool> release{false};
  // Never reads the body: the client blocks writing once the buffers fill.
  TlsServer server([&](const ServerRequest&, ServerConnection&) {}, false);
  Registered r(server);
  auto running = std::async(std::launch::async,
                            [&] { return sendFile(uploadCall(r, file, std::int64_t(content.size()), "big.bin")); });
  // Gives the upload time to start and block; a cancel sent before it had begun would find nothing
  // to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Call cancel;
  cancel.id = r.id;
  cancel.token = "u1";
  cancelFile(cancel);
  Result result = running.get();
  EXPECT_EQ(result.error, "unavailable");
  EXPECT_EQ(progress().sent({r.id, "u1"}), 0);
  release = true;
}

TEST(Upload, IdleLimitSparesASlowUplinkAndEndsAStalledOne) {
  ShortLimits limits(std::chrono::milliseconds(500));
  std::string content(4 << 20, 's');
  TempFile file(content);
  TlsServer slow([](const ServerRequest& q,
                    ServerConnection& c) { c.write(answer(200, "{\"size\":" + std::to_string(q.body.size()) + "}")); },
                 false, 6);
  Registered r(slow);
  auto started = std::chrono::steady_clock::now();
  Result done = sendFile(uploadCall(r, file, std::int64_t(content.size()), "big.bin"));
  EXPECT_EQ(done.status, 200) << done.error;
  // At least twice the idle limit has passed, so the upload succeeded because it kept moving and
  // not because it was quick.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));

  // Never reads the body: the upload ends by itself once nothing moves.
  TlsServer deaf([](const ServerRequest&, ServerConnection&) {});
  Registered stalled(deaf);
  EXPECT_EQ(sendFile(uploadCall(stalled, file, std::int64_t(content.size()), "big.bin")).error, "unavailable");
}

}  // namespace
}  // namespace pellix::tunnel
