// The binding against a stand-in library that counts its buffers: replies
// decoded into answers and failure kinds, every returned buffer freed once,
// every request buffer zeroed before it is freed.
#include "core/answers.h"
#include "core/awg_binding.h"

#include "fake_awg.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

using pellix::Fault;
using pellix::FileIssue;
using pellix::GatewayAttempt;
using pellix::GatewayOpenFailure;
using pellix::testing::runTask;
using Json = nlohmann::json;

// --- request buffers: watched on their way to operator delete[] -----------

namespace {

struct Watch {
  std::mutex mutex;
  std::vector<std::pair<const void*, std::size_t>> pending;  // seen by the library, not yet freed
  int zeroed = 0;
  int dirty = 0;
};

Watch& watch() {
  static Watch* w = new Watch;
  return *w;
}

void onRequest(const char* buffer, std::size_t length) {
  std::lock_guard lock(watch().mutex);
  watch().pending.emplace_back(buffer, length);
}

void checkFreed(void* p) {
  if (!p) return;
  Watch& w = watch();
  std::lock_guard lock(w.mutex);
  for (auto it = w.pending.begin(); it != w.pending.end(); ++it) {
    if (it->first != p) continue;
    const auto* bytes = static_cast<const unsigned char*>(p);
    bool clean = true;
    for (std::size_t i = 0; i < it->second; ++i) clean = clean && bytes[i] == 0;
    ++(clean ? w.zeroed : w.dirty);
    w.pending.erase(it);
    return;
  }
}

}  // namespace

// The binding allocates its request buffers with new[]; these see each one
// just before it goes back to the heap.
void* operator new[](std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
  checkFreed(p);
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  checkFreed(p);
  std::free(p);
}

namespace {

class Binding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pellix::setAwgLibraryPath(QStringLiteral(PELLIX_FAKE_AWG));
    fake_awg::setRequestHook(onRequest);
  }
  void SetUp() override {
    fake_awg::reset();
    std::lock_guard lock(watch().mutex);
    watch().zeroed = watch().dirty = 0;
    watch().pending.clear();
  }
  void TearDown() override {
    // Every buffer the library handed out came back exactly once, and every
    // request buffer was zero when it was freed.
    const auto c = fake_awg::counts();
    EXPECT_EQ(c.outstanding, 0);
    EXPECT_EQ(c.badFrees, 0);
    EXPECT_EQ(c.freed, c.returned);
    std::lock_guard lock(watch().mutex);
    EXPECT_EQ(watch().dirty, 0);
    EXPECT_EQ(watch().zeroed, c.calls + c.downloads);
    EXPECT_TRUE(watch().pending.empty());
  }
};

// Runs a call and gives what it threw, as text, or "ok".
std::string outcome(Json request) {
  try {
    runTask(pellix::nativeAwg(std::move(request)));
    return "ok";
  } catch (Fault f) {
    return pellix::toString(f);
  } catch (const GatewayOpenFailure& g) {
    return "gateway:" + pellix::toString(g.fault) + ":" + std::to_string(g.attempts.size());
  } catch (const pellix::AwgBindingError&) {
    return "binding";
  }
}

TEST_F(Binding, RepliesAndTheirOutcomes) {
  struct Case {
    const char* name;
    const char* op;
    const char* reply;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"answer", "send", R"({"status":200,"body":{"result":"success"}})", "ok"},
      {"null error is an answer", "send", R"({"error":null,"status":200})", "ok"},
      {"empty reply", "close", "{}", "ok"},
      {"word", "send", R"({"error":"dns"})", "Fault.dns"},
      {"any member name", "send", R"({"error":"vpnRequired"})", "Fault.vpnRequired"},
      {"unknown word", "send", R"({"error":"nope"})", "Fault.unavailable"},
      {"letter case matters", "send", R"({"error":"DNS"})", "Fault.unavailable"},
      {"word that is no text", "send", R"({"error":7})", "Fault.unavailable"},
      {"attempts only count for open", "send",
       R"({"error":"handshake","attempts":[{"family":4,"sent":3,"received":0}]})", "Fault.handshake"},
      {"open with attempts", "open",
       R"({"error":"handshake","attempts":[{"family":4,"sent":3,"received":0},{"family":6,"sent":1,"received":0},{"family":4,"sent":9,"received":9}]})",
       "gateway:Fault.handshake:2"},
      {"all attempts dropped", "open",
       R"({"error":"gateway","attempts":[{"family":5,"sent":1,"received":0},{"family":4,"sent":-1,"received":0}]})",
       "Fault.gateway"},
      {"attempts not a list", "open", R"({"error":"gateway","attempts":{"family":4}})", "Fault.gateway"},
      {"not json", "send", "nonsense", "binding"},
      {"json but no object", "send", "[1,2]", "binding"},
      {"not utf-8", "send", "{\"body\":\"\xff\"}", "binding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_awg::setReply(c.reply);
    EXPECT_EQ(outcome({{"op", c.op}, {"id", "t1"}, {"authorization", "Basic c2VjcmV0"}}), c.expected);
  }
}

TEST_F(Binding, BodyNestedTooDeepIsLeftOut) {
  // A body of `levels` in all: its object and the lists inside.
  auto reply = [](int levels) {
    return R"({"status":200,"body":{"result":"success","x":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}}";
  };
  fake_awg::setReply(reply(pellix::kAnswerDepth));
  Json kept = runTask(pellix::nativeAwg({{"op", "send"}, {"id", "t1"}}));
  EXPECT_EQ(kept["body"]["result"], "success");
  for (int levels : {pellix::kAnswerDepth + 1, 100'000}) {
    SCOPED_TRACE(levels);
    fake_awg::setReply(reply(levels));
    EXPECT_EQ(runTask(pellix::nativeAwg({{"op", "send"}, {"id", "t1"}})), Json({{"status", 200}}));
  }
}

TEST_F(Binding, SendsTheRequestAsJson) {
  fake_awg::setReply(R"({"status":200})");
  const Json reply = runTask(pellix::nativeAwg({{"op", "send"}, {"id", "abc"}, {"url", "https://x.example.org/"}}));
  EXPECT_EQ(reply, Json({{"status", 200}}));
  EXPECT_EQ(Json::parse(fake_awg::lastRequest()),
            Json({{"op", "send"}, {"id", "abc"}, {"url", "https://x.example.org/"}}));
}

TEST(Decode, AttemptRecords) {
  const Json reply = Json::parse(R"({"error":"handshake","attempts":[
      {"family":5,"sent":1,"received":0},
      {"family":4,"sent":3,"received":0,"issue":"io"}]})");
  try {
    pellix::decodeAwgResponse("open", reply);
    FAIL() << "no failure";
  } catch (const GatewayOpenFailure& g) {
    // Only the first two are looked at: the dropped first one leaves one.
    EXPECT_EQ(g.fault, Fault::handshake);
    EXPECT_EQ(g.attempts, (std::vector<GatewayAttempt>{{4, 3, 0, QStringLiteral("io")}}));
  }

  const Json kinds = Json::parse(R"({"error":"unconfirmed","attempts":[
      {"family":6,"sent":2,"received":5,"issue":"weird"},
      {"family":4,"sent":"2","received":0},
      {"family":4,"sent":1,"received":1,"issue":4}]})");
  try {
    pellix::decodeAwgResponse("open", kinds);
    FAIL() << "no failure";
  } catch (const GatewayOpenFailure& g) {
    // A text count is dropped; unknown or non-text issues are kept without issue.
    EXPECT_EQ(g.attempts, (std::vector<GatewayAttempt>{{6, 2, 5, std::nullopt}}));
  }
}

struct DownloadCase {
  const char* name;
  int32_t status;
  const char* body;
  int32_t length;
  std::string expected;            // "ok" or the FileIssue
  const char* mime = "image/png";  // what the library writes; "" writes nothing
};

TEST_F(Binding, DownloadStatuses) {
  const std::vector<DownloadCase> cases = {
      {"whole body", 200, "abcd", 4, "ok"},
      // The media type buffer starts zero-filled, so an unwritten one is empty.
      {"no media type written", 200, "abcd", 4, "ok", ""},
      {"exactly the limit", 200, "abcdefghij", 10, "ok"},
      {"one over the limit", 200, "abcdefghijk", 11, "FileIssue.invalid"},
      {"empty body", 200, "", 0, "FileIssue.invalid"},
      {"no body", 200, nullptr, 5, "FileIssue.invalid"},
      {"redirect", 302, nullptr, 0, "FileIssue.external"},
      {"bad request", 400, nullptr, 0, "FileIssue.invalid"},
      {"media type", 415, nullptr, 0, "FileIssue.invalid"},
      {"empty answer", 422, nullptr, 0, "FileIssue.invalid"},
      {"gone", 410, nullptr, 0, "FileIssue.missing"},
      {"forbidden", 403, nullptr, 0, "FileIssue.missing"},
      {"too large", 413, nullptr, 0, "FileIssue.large"},
      {"busy", 409, nullptr, 0, "FileIssue.offline"},
      {"library failure", 503, nullptr, 0, "FileIssue.offline"},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_awg::setDownload(c.status, c.body, c.length, c.mime);
    std::string got;
    try {
      const pellix::FileResult r =
          runTask(pellix::nativeDownload({{"id", "t"},
                                          {"token", "k"},
                                          {"url", "https://x.example.org/user_uploads/1/a.png"},
                                          {"authorization", "Basic c2VjcmV0"},
                                          {"limit", 10}}));
      got = "ok";
      EXPECT_EQ(r.bytes, QByteArray(c.body, c.length));
      EXPECT_EQ(r.mime, QString::fromLatin1(c.mime));
    } catch (FileIssue i) {
      got = pellix::toString(i);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Binding, CallsRunInParallelOffTheUiThread) {
  // Many calls at once, each on its own worker; all come back on this thread.
  fake_awg::setReply(R"({"status":200})");
  std::vector<QCoro::Task<Json>> tasks;
  for (int i = 0; i < 16; ++i) tasks.push_back(pellix::nativeAwg({{"op", "send"}, {"id", std::to_string(i)}}));
  for (auto& t : tasks) EXPECT_EQ(runTask(std::move(t)).value("status", 0), 200);
}

}  // namespace

TEST(BindingMissing, LibraryThatCannotBeLoaded) {
  // Runs in its own process (see CMakeLists): the path is set before first use.
  if (!std::getenv("PELLIX_AWG_MISSING")) GTEST_SKIP() << "run by awg_binding_missing_test";
  pellix::setAwgLibraryPath(QStringLiteral("/nonexistent/libpellixawg.so"));
  EXPECT_EQ(outcome({{"op", "close"}, {"id", "x"}}), "binding");
  EXPECT_EQ(pellix::testing::thrownBy<FileIssue>(pellix::nativeDownload({{"id", "x"}, {"limit", 1}})),
            FileIssue::offline);
}
