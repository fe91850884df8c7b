// The PDF page bridge against a scripted host on a real channel: request
// checks, reply checks and error codes; and the preview page paging a PDF
// through it.
#include "support.h"

#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "preview_page.h"
#include "render_page.h"

#include <gtest/gtest.h>

namespace pellix::screens {
namespace {

using namespace testing;
using engine::MethodCall;
using engine::MethodResult;
using engine::Value;

// The host's end of "dev.pellix.lab/pdf", answering as the test says.
struct FakeHost {
  // Declared before `channel`, which is built from `bus.host()`: members are built in this order
  // and destroyed in reverse.
  engine::MessageBus bus;
  engine::MethodChannel channel{bus.host(), kPdfChannel};
  int calls = 0;
  // -1 means no call has arrived yet; the handler stores -2 for a call whose index is absent or
  // not an int32.
  int lastIndex = -1;
  size_t lastSize = 0;
  // Must be set, directly or through pages(), before a "page" call arrives: calling an empty
  // std::function throws.
  std::function<void(int index, MethodResult&)> answer;

  FakeHost() {
    channel.setMethodCallHandler([this](const MethodCall& call, std::shared_ptr<MethodResult> result) {
      // Counted before the method name is looked at, so `calls == 0` proves that nothing at all
      // reached the host.
      ++calls;
      const Value* index = call.arguments.find("index");
      const Value* bytes = call.arguments.find("bytes");
      lastIndex = index && index->asInt32() ? *index->asInt32() : -2;
      lastSize = bytes && bytes->asBytes() ? bytes->asBytes()->size() : 0;
      if (call.method != "page") return result->notImplemented();
      answer(lastIndex, *result);
    });
  }

  // A document of `count` pages whose page i is a PNG i + 10 pixels wide.
  void pages(std::int64_t count) {
    // The index is not compared with `count`: asked for page 5 of 3, the host still sends an image
    // 15 pixels wide. Refusing such a reply is left to renderPage().
    answer = [count](int index, MethodResult& r) {
      const QByteArray png = encodedImage(index + 10, 14);
      r.success(engine::Map{{"image", engine::Bytes(png.begin(), png.end())}, {"count", count}});
    };
  }
};

// Once drive() has finished, exactly one of the three is set.
struct Outcome {
  std::optional<PageResult> page;
  std::optional<FileIssue> issue;
  bool channelError = false;
};

// Turns the task's result or exception into fields a test can compare. The task is taken by value
// so that the coroutine frame owns it across the wait. An exception of another type skips `*done =
// true`, and the wait in render() then fails.
QCoro::Task<> drive(QCoro::Task<PageResult> task, Outcome* out, bool* done) {
  try {
    out->page = co_await std::move(task);
  } catch (FileIssue issue) {
    out->issue = issue;
  } catch (const PdfChannelError&) {
    out->channelError = true;
  }
  *done = true;
}

// Runs one request to its end. `out` and `done` live in this frame while drive() writes to them
// through pointers, so the event loop is spun here until the coroutine is done.
Outcome render(engine::Messenger* messenger, QByteArray bytes, int index) {
  Outcome out;
  bool done = false;
  drive(renderPage(messenger, std::move(bytes), index), &out, &done);
  EXPECT_TRUE(spinUntil([&] { return done; }));
  return out;
}

// The header takes 9 bytes and spaces fill the rest, so the size is exact while the start still
// reads as a PDF. A size below 9 would cut the header.
QByteArray pdfOfSize(qsizetype size) {
  QByteArray bytes("%PDF-1.7\n");
  bytes.resize(size, ' ');
  return bytes;
}

TEST(RenderPage, RequestChecksComeBeforeTheCall) {
  FakeHost host;
  host.pages(3);
  EXPECT_EQ(render(&host.bus.app(), "GIF89a not a pdf", 0).issue, FileIssue::invalid);
  // Not a PDF is invalid even when it is too large as well.
  QByteArray bigText(52'428'801, 'x');
  EXPECT_EQ(render(&host.bus.app(), bigText, 0).issue, FileIssue::invalid);
  // 50 MiB is 52,428,800 bytes; this is one byte more.
  EXPECT_EQ(render(&host.bus.app(), pdfOfSize(52'428'801), 0).issue, FileIssue::large);
  // Indexes run from 0 to 299. Both 300 and -1 are refused as too large, not as invalid.
  EXPECT_EQ(render(&host.bus.app(), "%PDF-1.7", 300).issue, FileIssue::large);
  EXPECT_EQ(render(&host.bus.app(), "%PDF-1.7", -1).issue, FileIssue::large);
  EXPECT_EQ(host.calls, 0);

  // Both limits at once, each at its last accepted value, so this request does reach the host.
  Outcome exact = render(&host.bus.app(), pdfOfSize(52'428'800), 299);
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(host.lastSize, 52'428'800u);
  EXPECT_EQ(host.lastIndex, 299);
  EXPECT_EQ(exact.issue, FileIssue::invalid);  // page 300 of 3
}

TEST(RenderPage, RepliesAreChecked) {
  FakeHost host;
  host.pages(3);
  Outcome ok = render(&host.bus.app(), "%PDF-1.7", 2);
  ASSERT_TRUE(ok.page);
  EXPECT_EQ(ok.page->count, 3);
  // Page index 2 is drawn 2 + 10 = 12 pixels wide, which shows that the right page came back.
  EXPECT_EQ(QImage::fromData(ok.page->png).width(), 12);

  EXPECT_EQ(render(&host.bus.app(), "%PDF-1.7", 5).issue, FileIssue::invalid);
  // One page over the limit of 300. Index 0 is valid, so the count alone causes the refusal.
  host.pages(301);
  EXPECT_EQ(render(&host.bus.app(), "%PDF-1.7", 0).issue, FileIssue::complex);

  // Replies that arrive as a success but have the wrong shape. Each must end as an issue of the
  // file, not as a channel error.
  const std::vector<std::pair<const char*, Value>> bad = {
      {"empty", Value()},
      {"no count", engine::Map{{"image", engine::Bytes{1, 2}}}},
      {"count as text", engine::Map{{"image", engine::Bytes{1, 2}}, {"count", "3"}}},
      {"image as text", engine::Map{{"image", "png"}, {"count", std::int32_t(3)}}},
      {"a list", engine::List{Value(std::int32_t(3))}},
  };
  for (const auto& [name, reply] : bad) {
    host.answer = [reply](int, MethodResult& r) { r.success(reply); };
    EXPECT_EQ(render(&host.bus.app(), "%PDF-1.7", 0).issue, FileIssue::invalid) << name;
  }
}

TEST(RenderPage, ErrorCodesAndChannelFailures) {
  FakeHost host;
  // "input", "pdf" and a code the bridge does not know all end as invalid; just "encrypted" and
  // "complex" keep a meaning of their own.
  const std::vector<std::pair<std::string, FileIssue>> codes = {
      {"encrypted", FileIssue::encrypted}, {"complex", FileIssue::complex}, {"input", FileIssue::invalid},
      {"pdf", FileIssue::invalid},         {"other", FileIssue::invalid},
  };
  for (const auto& [code, issue] : codes) {
    host.answer = [code](int, MethodResult& r) { r.error(code, "Cannot render document"); };
    EXPECT_EQ(render(&host.bus.app(), "%PDF-1.7", 0).issue, issue) << code;
  }
  // Three ways to have no working host: the method is refused, no handler is set, or there is no
  // messenger. They surface as PdfChannelError, apart from the FileIssue values that describe the
  // document.
  host.answer = [](int, MethodResult& r) { r.notImplemented(); };
  EXPECT_TRUE(render(&host.bus.app(), "%PDF-1.7", 0).channelError);
  host.channel.setMethodCallHandler({});
  EXPECT_TRUE(render(&host.bus.app(), "%PDF-1.7", 0).channelError);
  EXPECT_TRUE(render(nullptr, "%PDF-1.7", 0).channelError);
}

// The scripted source, with PDF pages from the bridge over a real channel.
class ChannelSource : public FakeSource {
 public:
  // Only render() is replaced; revalidation and download still come from the script. The messenger
  // is not owned and must outlive the page.
  ChannelSource(std::shared_ptr<Script> script, engine::Messenger* messenger)
      : FakeSource(std::move(script)), _messenger(messenger) {}
  QCoro::Task<PageResult> render(QByteArray bytes, int index) override {
    return renderPage(_messenger, std::move(bytes), index);
  }

 private:
  engine::Messenger* _messenger;
};

TEST(RenderPage, PreviewPagePagesThroughTheChannel) {
  FakeHost host;
  host.pages(2);
  auto script = std::make_shared<Script>();
  script->revalidate = uploadOf(QStringLiteral("plan.pdf"));
  script->fetch = FileResult{"%PDF-1.7 two pages", {}};
  // Declared after `host`, so it is destroyed first and closes the page while the bus still
  // exists.
  Host nav;
  QPointer<PreviewPage> page = new PreviewPage(uploadOf(QStringLiteral("plan.pdf")),
                                               std::make_unique<ChannelSource>(script, &host.bus.app()), 7);
  nav.push(page);
  // Returns at once if the mode is not Stage, so after next() or previous() it waits only if the
  // page has already gone back to Stage.
  auto settled = [&] { return spinUntil([&] { return page->mode() != PreviewPage::Mode::Stage; }); };
  ASSERT_TRUE(settled());
  EXPECT_EQ(page->mode(), PreviewPage::Mode::Viewer);
  EXPECT_EQ(page->pageText(), QStringLiteral("1 / 2"));
  EXPECT_EQ(page->image().width(), 10);
  page->next();
  ASSERT_TRUE(settled());
  EXPECT_EQ(page->pageText(), QStringLiteral("2 / 2"));
  EXPECT_EQ(page->image().width(), 11);
  EXPECT_FALSE(page->canNext());
  // Two pages shown, two render calls, one download: turning a page reuses the bytes already
  // fetched.
  EXPECT_EQ(host.calls, 2);
  EXPECT_EQ(script->downloads, 1);

  // A page the host refuses: its error code picks the text.
  host.answer = [](int, MethodResult& r) { r.error("encrypted", "Cannot render document"); };
  // Page 0 was shown before, yet the new answer takes effect, so going back asks the host again.
  page->previous();
  ASSERT_TRUE(settled());
  EXPECT_EQ(page->issueKind(), FileIssue::encrypted);
  EXPECT_EQ(page->issue(), QStringLiteral("Документ защищён паролем"));
}

}  // namespace
}  // namespace pellix::screens
