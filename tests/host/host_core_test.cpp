/*
 * Checks the host's platform-independent logic without a real desktop: notifications, startup,
 * push, PDF calls and the search for a running instance. The Desktop tests drive a FakePlatform,
 * whose fields choose how the platform answers and whose log keeps the calls in order, so a test
 * can compare side effects as well as replies. Channel calls answer into a Result, which keeps the
 * first reply and counts all of them. Time and waiting come from the tests too, through a settable
 * clock and a pause callback, so no test sleeps.
 */
#include "core/desktop.h"
#include "core/names.h"
#include "core/pdf.h"
#include "core/push.h"
#include "core/single_instance.h"
#include "core/startup.h"

#include <gtest/gtest.h>

using namespace pellix::host;
using namespace pellix::engine;

namespace {

// Records what the desktop logic asked of the platform.
struct FakePlatform : DesktopPlatform {
  bool tray = true;
  bool startup = false;
  bool startupWorks = true;
  bool blocked = false;
  bool toastOpen = true;
  Toast toastResult = Toast::shown;
  bool balloonWorks = true;
  // Nanoseconds, moved only by the tests. It starts at one second.
  std::int64_t now = 1'000'000'000;
  std::vector<std::string> log;

  bool trayPresent() override { return tray; }
  bool isStartupEnabled() override { return startup; }
  bool setStartupEnabled(bool on) override {
    // Logged before the outcome is known, so a refused change still leaves its entry while startup
    // keeps its old value.
    log.push_back(on ? "startup:on" : "startup:off");
    if (startupWorks) startup = on;
    return startupWorks;
  }
  bool notificationsBlocked() override { return blocked; }
  bool toastRouteOpen() override { return toastOpen; }
  Toast showToast(const std::string& tag) override {
    log.push_back("toast:" + tag);
    return toastResult;
  }
  bool showBalloon() override {
    log.push_back("balloon");
    return balloonWorks;
  }
  void hideBalloon() override { log.push_back("hide-balloon"); }
  void removeToasts(const std::string& tag) override { log.push_back("remove:" + tag); }
  void openNotificationSettings() override { log.push_back("settings"); }
  void showMainWindow() override { log.push_back("show-window"); }
  std::int64_t monotonicNanos() override { return now; }
  void sendToApp(const std::string& method, Value arg) override {
    // Strings are logged as they are and other values through describe, so a null argument ends in
    // ":null".
    log.push_back("send:" + method + ":" + (arg.asString() ? *arg.asString() : describe(arg)));
  }
};

// Stands in for the channel's reply object. A second answer does not replace the first but still
// raises the count, which lets the tests notice a call answered twice.
struct Result : MethodResult {
  std::optional<Reply> reply;
  int answers = 0;
  void success(Value v) override { set(Reply::success(std::move(v))); }
  void error(std::string c, std::string m, Value d) override { set(Reply::failure({c, m, d})); }
  void notImplemented() override { set(Reply::notImplementedReply()); }
  bool answered() const override { return answers > 0; }
  void set(Reply r) {
    if (answers++ == 0) reply = std::move(r);
  }
};

// Sends one method call through the desktop and expects exactly one answer. If none came, the
// empty Reply lets the test go on to report its other checks instead of reading an empty optional.
Reply call(Desktop& d, std::string method, Value arg = {}) {
  Result r;
  d.handleCall({std::move(method), std::move(arg)}, r);
  EXPECT_EQ(r.answers, 1);
  return r.reply.value_or(Reply{});
}

// Both are valid 16-byte tags. This one also has the two non-alphanumeric characters the alphabet
// allows, '-' and '_'.
const std::string tagA = "abcdEFGH0123-_xy";
const std::string tagB = "ZZZZZZZZZZZZZZZZ";

}  // namespace

TEST(NotificationTag, AcceptsExactly16UrlSafeBase64Bytes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {tagA, true},
      {"abcdefghijklmno", false},    // 15
      {"abcdefghijklmnopq", false},  // 17
      {"abcdefghijklmno+", false},
      {"abcdefghijklmno/", false},
      {"abcdefghijklmno=", false},
      {"abcdefghijklmn é", false},  // é is two bytes: 16 bytes but not the alphabet
      {"abcdefghijklm op", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(isValidNotificationTag(text), ok) << text;
}

TEST(ToastXml, HasExactlyTheGivenContent) {
  // The whole string is compared, so a change in spacing, quoting or the order of elements fails
  // too. The tag stands in the launch attribute exactly as given.
  EXPECT_EQ(buildToastXml(tagA),
            "<toast launch=\"abcdEFGH0123-_xy\"><visual><binding template=\"ToastGeneric\">"
            "<text>Pellix</text><text>Новое сообщение</text></binding></visual></toast>");
}

TEST(DesktopChannel, AnswersEachMethodAsTheWireSays) {
  FakePlatform p;
  Desktop d(p);
  p.startup = true;
  p.blocked = true;
  // The argument is one that status has no use for, and the call must succeed anyway.
  Reply status = call(d, "status", "ignored");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value, Value(Map{{"tray", true}, {"startup", true}, {"blocked", true}}));

  EXPECT_TRUE(call(d, "startup", false).ok());
  EXPECT_FALSE(p.startup);
  // The platform now refuses the change, which has to reach the caller as an error rather than as
  // a successful false.
  p.startupWorks = false;
  Reply failed = call(d, "startup", true);
  ASSERT_TRUE(failed.isError());
  EXPECT_EQ(failed.error, (MethodError{"startup", "Windows startup setting unavailable", {}}));
  // Neither an integer nor a missing argument is taken as a boolean. Both count as a call the
  // channel doesn't know.
  EXPECT_TRUE(call(d, "startup", std::int32_t(1)).isNotImplemented());
  EXPECT_TRUE(call(d, "startup").isNotImplemented());

  // A wrong type and a wrong value are answered differently: a number is not implemented, while a
  // malformed tag such as "short" is a successful call that returns false.
  EXPECT_TRUE(call(d, "show", std::int32_t(3)).isNotImplemented());
  Reply shown = call(d, "show", tagA);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown.value, Value(true));
  EXPECT_EQ(call(d, "show", "short").value, Value(false));

  EXPECT_TRUE(call(d, "dismiss", "not a valid tag!").isNotImplemented());
  // An empty string must not slip through as "dismiss all", although an empty tag means just that
  // when dismissNotification is called directly.
  EXPECT_TRUE(call(d, "dismiss", "").isNotImplemented());
  EXPECT_TRUE(call(d, "dismiss", tagB).ok()) << "a tag never shown is still removed";
  EXPECT_TRUE(call(d, "dismiss", std::int32_t(5)).ok()) << "anything but a string means all";

  Reply settings = call(d, "settings");
  EXPECT_TRUE(settings.ok() && settings.value.isNull());
  EXPECT_TRUE(call(d, "token").isNotImplemented());
  // Only calls that reached the platform appear here. The rejected startup, show and dismiss calls
  // left nothing, and the dismissal of everything is the "remove:" with no tag.
  EXPECT_EQ(p.log, (std::vector<std::string>{"startup:off", "startup:on", "toast:" + tagA, "remove:" + tagB,
                                             "remove:", "settings"}));
}

TEST(DesktopChannel, InvalidTagsChangeNothing) {
  FakePlatform p;
  Desktop d(p);
  p.now = 700'000'000'000;
  EXPECT_TRUE(d.showNotification(tagA));
  // This is 601 s after tagA was shown, just past the 600 s limit.
  p.now += 601'000'000'000;
  EXPECT_FALSE(d.showNotification("abcdefghijklmno+"));
  // The invalid show did not move the clock: this one still forgets tagA.
  EXPECT_TRUE(d.showNotification(tagB));
  // Had the invalid show counted, the gap before tagB would have been zero and tagA would still be
  // in the set.
  EXPECT_EQ(d.shownTags(), (std::set<std::string>{tagB}));
}

TEST(DesktopChannel, ForgetsShownTagsAfterMoreThan600Seconds) {
  struct Case {
    const char* name;
    std::int64_t gap;
    bool remembered;
  };
  // The limit itself still remembers. One nanosecond more forgets.
  for (const Case& c : {Case{"exactly 600 s", 600'000'000'000, true}, Case{"600 s and 1 ns", 600'000'000'001, false}}) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    Desktop d(p);
    p.now = 10;
    d.showNotification(tagA);
    p.now += c.gap;
    // A show that fails still counts as a show for the rule.
    p.toastResult = DesktopPlatform::Toast::blocked;
    EXPECT_FALSE(d.showNotification(tagB));
    EXPECT_EQ(d.shownTags().count(tagA), c.remembered ? 1u : 0u);
    // Drops the entries of the two shows, so that anything logged from here on comes from the
    // opening.
    p.log.clear();
    d.openFromNotification(tagA);
    // Opening a forgotten tag must do nothing at all, neither show the window nor send a message.
    EXPECT_EQ(p.log.empty(), !c.remembered);
  }
}

TEST(DesktopChannel, ToastRouteFallsBackToTheSingleBalloon) {
  FakePlatform p;
  Desktop d(p);
  // A toast that failed, unlike one that is blocked, is replaced by a balloon.
  p.toastResult = DesktopPlatform::Toast::failed;
  EXPECT_TRUE(d.showNotification(tagA));
  EXPECT_EQ(d.balloonTag(), tagA);
  EXPECT_FALSE(d.showNotification(tagB)) << "one balloon at a time";
  // The second show still tried its toast first. With tagA's balloon up, it then gave up without
  // asking for another.
  EXPECT_EQ(p.log, (std::vector<std::string>{"toast:" + tagA, "balloon", "toast:" + tagB}));

  // A balloon that timed out cannot be clicked any more.
  d.onBalloonGone();
  EXPECT_TRUE(d.balloonTag().empty());
  // The balloon was the only way to open tagA, so its tag is forgotten along with it.
  EXPECT_TRUE(d.shownTags().empty());
  p.log.clear();
  d.onBalloonClicked();
  EXPECT_TRUE(p.log.empty());

  // Without the toast route, a balloon click opens once.
  p.toastOpen = false;
  // This also shows that the expired balloon freed the single place, since the show succeeds
  // again.
  EXPECT_TRUE(d.showNotification(tagB));
  p.log.clear();
  d.onBalloonClicked();
  // The first click uses up the balloon, so the second must add nothing to the log.
  d.onBalloonClicked();
  EXPECT_EQ(p.log, (std::vector<std::string>{"show-window", "send:opened:" + tagB}));

  // Blocked toasts get no balloon; no tray, or a failing balloon, answers false.
  p.toastOpen = true;
  p.toastResult = DesktopPlatform::Toast::blocked;
  EXPECT_FALSE(d.showNotification(tagA));
  p.toastResult = DesktopPlatform::Toast::failed;
  p.tray = false;
  EXPECT_FALSE(d.showNotification(tagA));
  p.tray = true;
  p.balloonWorks = false;
  EXPECT_FALSE(d.showNotification(tagA));
  // None of the three failed shows may leave a tag behind, or a later click could open a
  // notification that nobody saw.
  EXPECT_TRUE(d.balloonTag().empty());
  EXPECT_TRUE(d.shownTags().empty());
}

TEST(DesktopChannel, EachNotificationOpensAtMostOnce) {
  FakePlatform p;
  Desktop d(p);
  d.showNotification(tagA);
  d.showNotification(tagA);
  d.showNotification(tagB);
  // Three shows but two tags, because showing tagA again does not add a second entry.
  EXPECT_EQ(d.shownTags().size(), 2u);
  p.log.clear();
  d.openFromNotification(tagA);
  d.openFromNotification(tagA);
  // The window is shown before the app is told which notification was opened. The second opening
  // finds the tag gone and logs nothing.
  EXPECT_EQ(p.log, (std::vector<std::string>{"show-window", "send:opened:" + tagA}));

  p.log.clear();
  d.dismissNotification(tagB);
  d.openFromNotification(tagB);
  // Dismissing also forgets the tag, so a late click on that notification has no effect.
  EXPECT_EQ(p.log, (std::vector<std::string>{"remove:" + tagB}));
}

TEST(DesktopChannel, DismissAllHidesTheBalloon) {
  FakePlatform p;
  Desktop d(p);
  // Without the toast route tagA goes into the balloon, which the rest of the test relies on.
  p.toastOpen = false;
  d.showNotification(tagA);
  p.log.clear();
  d.dismissNotification(tagB);
  EXPECT_EQ(d.balloonTag(), tagA) << "another tag leaves the balloon";
  // An empty tag means all notifications.
  d.dismissNotification({});
  EXPECT_TRUE(d.balloonTag().empty());
  EXPECT_TRUE(d.shownTags().empty());
  // Dismissing tagB touched only the toasts. Dismissing all hides the balloon first and then
  // removes the toasts.
  EXPECT_EQ(p.log, (std::vector<std::string>{"remove:" + tagB, "hide-balloon", "remove:"}));
  d.notifyChanged();
  EXPECT_EQ(p.log.back(), "send:changed:null");
}

TEST(PushChannel, ReportsNoNativePush) {
  int settings = 0;
  // Runs one push call and checks that it is answered once. Unless the test passes its own
  // callback for opening the settings, the default one just counts.
  auto run = [&](std::string method, const std::function<void()>& open = {}) {
    Result r;
    handlePushCall(
        {std::move(method), Value()}, r, open ? open : [&] { ++settings; });
    EXPECT_EQ(r.answers, 1);
    return r.reply.value_or(Reply{});
  };
  const Value status(Map{{"platform", "windows"}, {"reason", "unpackaged"}});
  EXPECT_EQ(run("status").value, status);
  // A request for permission changes nothing here and returns the same fixed status.
  EXPECT_EQ(run("request").value, status);
  for (const char* m : {"settings", "clear", "take"}) {
    Reply r = run(m);
    EXPECT_TRUE(r.ok() && r.value.isNull()) << m;
  }
  // Of all the calls so far, only "settings" may have run the callback.
  EXPECT_EQ(settings, 1);
  EXPECT_TRUE(run("token").isNotImplemented());
  EXPECT_TRUE(run("rotated").isNotImplemented());
  // An exception from the callback must turn into an error reply with a fixed message. Its own
  // text, "shell", does not reach the caller.
  Reply failed = run("settings", [] { throw std::runtime_error("shell"); });
  ASSERT_TRUE(failed.isError());
  EXPECT_EQ(failed.error, (MethodError{"wns", "Windows notifications unavailable", {}}));
}

TEST(PdfChannel, RefusesBadArgumentsAtOnce) {
  const Bytes doc{'%', 'P', 'D', 'F'};
  struct Case {
    const char* name;
    Value arg;
    bool accepted;
  };
  // The size limit is inclusive: kMaxPdfBytes passes and one byte more fails. The index has to be
  // a 32-bit integer, but its value isn't judged here, so -1 is accepted.
  const std::vector<Case> cases = {
      {"good", Map{{"bytes", doc}, {"index", std::int32_t(0)}}, true},
      {"negative index is the renderer's", Map{{"index", std::int32_t(-1)}, {"bytes", doc}}, true},
      {"largest document", Map{{"bytes", Bytes(kMaxPdfBytes, 1)}, {"index", std::int32_t(0)}}, true},
      {"not a map", List{doc, std::int32_t(0)}, false},
      {"missing index", Map{{"bytes", doc}}, false},
      {"missing bytes", Map{{"index", std::int32_t(0)}}, false},
      {"64-bit index", Map{{"bytes", doc}, {"index", std::int64_t(0)}}, false},
      {"bytes as a list", Map{{"bytes", List{std::int32_t(1)}}, {"index", std::int32_t(0)}}, false},
      {"empty bytes", Map{{"bytes", Bytes{}}, {"index", std::int32_t(0)}}, false},
      {"one byte too many", Map{{"bytes", Bytes(kMaxPdfBytes + 1, 1)}, {"index", std::int32_t(0)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r;
    std::optional<PdfRequest> req = acceptPdfCall({"page", c.arg}, r);
    EXPECT_EQ(req.has_value(), c.accepted);
    if (c.accepted) {
      // An accepted call stays open, since its answer comes later from the rendering. A refused
      // one must already have been answered by the time acceptPdfCall returns.
      EXPECT_FALSE(r.answered());
    } else {
      ASSERT_TRUE(r.reply && r.reply->isError());
      EXPECT_EQ(r.reply->error, (MethodError{"input", "Invalid input", {}}));
    }
  }
  Result r;
  // The arguments are valid, so only the unknown method name can be the reason for the refusal.
  EXPECT_FALSE(acceptPdfCall({"render", Map{{"bytes", doc}, {"index", std::int32_t(0)}}}, r));
  EXPECT_TRUE(r.reply && r.reply->isNotImplemented());
}

TEST(PdfChannel, ScalesTheLongerSideTo1800) {
  struct Case {
    float w, h;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  // Sizes are cut down, not rounded: 612 * 1800 / 792 is about 1390.9 and gives 1390. A very thin
  // page keeps at least one pixel of width. Sides from 1 to 100000 are accepted, and anything
  // outside that, NaN or infinite gives no size.
  const std::vector<Case> cases = {
      {612, 792, std::pair{1390u, 1800u}},
      {792, 612, std::pair{1800u, 1390u}},
      {1, 100000, std::pair{1u, 1799u}},
      {1, 1, std::pair{1800u, 1800u}},
      {0.5f, 100, std::nullopt},
      {100, 100001, std::nullopt},
      {std::numeric_limits<float>::quiet_NaN(), 100, std::nullopt},
      {std::numeric_limits<float>::infinity(), 100, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ImageSize> s = pdfImageSize(c.w, c.h);
    // Stops the test on a mismatch, so the expected size below is read only when there is one.
    ASSERT_EQ(s.has_value(), c.size.has_value()) << c.w << "x" << c.h;
    if (s) {
      EXPECT_EQ(s->width, c.size->first) << c.w << "x" << c.h;
      EXPECT_EQ(s->height, c.size->second) << c.w << "x" << c.h;
    }
  }
}

TEST(PdfChannel, AnswersTheOutcome) {
  auto answer = [](PdfOutcome o) {
    Result r;
    answerPdf(r, std::move(o));
    // Throws if answerPdf gave no reply, which fails the test.
    return r.reply.value();
  };
  Reply ok = answer({"pdf", Bytes{1, 2}, 3});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value, Value(Map{{"image", Bytes{1, 2}}, {"count", std::int32_t(3)}}));
  EXPECT_EQ(answer({"complex", std::nullopt, 0}).error, (MethodError{"complex", "Cannot render document", {}}));
  // The code says the page was rendered, but an image that is empty or larger than kMaxPngBytes is
  // still reported as an error. An image of exactly the limit passes.
  EXPECT_EQ(answer({"pdf", Bytes{}, 1}).error.code, "pdf");
  EXPECT_EQ(answer({"pdf", Bytes(kMaxPngBytes + 1, 0), 1}).error.code, "pdf");
  EXPECT_TRUE(answer({"pdf", Bytes(kMaxPngBytes, 0), 1}).ok());
}

TEST(PdfChannel, ReadsTheRendererOutcomeAndNothingElse) {
  // The image contains a line break and a zero byte on purpose. Only the first line break may end
  // the "ok" line, and what follows must come back byte for byte. 300 is also the highest page
  // count accepted, as 301 is refused below.
  PdfOutcome page = decodePdfOutcome(encodePdfOutcome({"pdf", Bytes{0x89, '\n', 0}, 300}));
  EXPECT_EQ(page.png, (Bytes{0x89, '\n', 0}));
  EXPECT_EQ(page.count, 300);
  for (std::string code : {"complex", "encrypted", "pdf"}) {
    PdfOutcome failed = decodePdfOutcome(encodePdfOutcome({code, std::nullopt, 0}));
    EXPECT_EQ(failed.code, code);
    EXPECT_FALSE(failed.png);
  }
  // What a renderer that died, or went wrong, leaves behind.
  for (std::string garbage :
       std::vector<std::string>{"", "ok 2", "ok\nPNG", "ok 0\nPNG", "ok 301\nPNG", "ok -1\nPNG", "ok 2x\nPNG",
                                "ok 99999999999\nPNG", "input\n", "OK 2\nPNG", "complex", std::string(64, 'o')}) {
    // Whatever can't be read becomes the general "pdf" failure without an image. This includes a
    // count of zero, a count followed by other characters, one too large for an integer and an
    // unknown word such as "input".
    PdfOutcome o = decodePdfOutcome(Bytes(garbage.begin(), garbage.end()));
    EXPECT_EQ(o.code, "pdf") << garbage;
    EXPECT_FALSE(o.png) << garbage;
  }
}

TEST(StartCommand, IsQuotedPathAndBackgroundComparedExactly) {
  const std::wstring exe = L"C:\\Program Files\\Pellix\\pellix.exe";
  const std::wstring cmd = buildStartupCommand(exe);
  // The quotes keep a path with spaces together as one argument.
  EXPECT_EQ(cmd, L"\"C:\\Program Files\\Pellix\\pellix.exe\" --background");
  EXPECT_TRUE(startupCommandMatches(cmd, cmd));
  // Windows would treat both paths as the same file, but the comparison is by exact text, so
  // another case or a trailing space is no match.
  EXPECT_FALSE(startupCommandMatches(std::wstring(L"\"c:\\program files\\pellix\\pellix.exe\" --background"), cmd));
  EXPECT_FALSE(startupCommandMatches(cmd + L" ", cmd));
  EXPECT_EQ(buildStartupCommand(std::string("/opt/p")), "\"/opt/p\" --background");
}

TEST(SingleInstance, BackgroundIsOneExactArgument) {
  // The argument counts in any position, here after the program name.
  EXPECT_TRUE(isBackgroundStart({"x", "--background"}));
  EXPECT_FALSE(isBackgroundStart({"--Background"}));
  EXPECT_FALSE(isBackgroundStart({"--background=1"}));
  EXPECT_FALSE(isBackgroundStart({"--background "}));
  EXPECT_FALSE(isBackgroundStart({}));
}

TEST(SingleInstance, LooksForTheFirstFor60RoundsOf50ms) {
  int finds = 0, pauses = 0, paused = 0;
  auto pause = [&](int ms) {
    ++pauses;
    paused += ms;
  };
  // The search never succeeds, so it has to end by itself after the last round.
  EXPECT_FALSE(findRunningInstance(
      [&]() -> std::optional<int> {
        ++finds;
        return std::nullopt;
      },
      pause));
  EXPECT_EQ(finds, 60);
  // 60 rounds of 50 ms, which means the last unsuccessful look is followed by a pause too.
  EXPECT_EQ(paused, 3000);
  // The total in paused is left as it is, because only the number of pauses is checked below.
  finds = pauses = 0;
  auto found = findRunningInstance(
      [&]() -> std::optional<int> { return ++finds == 3 ? std::optional(7) : std::nullopt; }, pause);
  EXPECT_EQ(found, 7);
  // The third look succeeds and returns at once, so only the two failed ones were followed by a
  // pause.
  EXPECT_EQ(pauses, 2);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
