// The attachment preview page's flow over a scripted source: stages,
// issues, cancellation, the live-data check, PDF paging and office files.
#include "support.h"

#include "preview_page.h"
#include "workbook_model.h"
#include "word_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

namespace pellix::screens {
namespace {

using namespace testing;

// Test and page share one script: the test keeps a pointer to it, so answers can be set or changed
// after the page has been built. The page is held weakly, so it reads as null once it has been
// deleted.
struct Preview {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  Host host;
  QPointer<PreviewPage> page;
  QStringList stages;  // every distinct stage shown, in order

  explicit Preview(const QString& name) {
    page = new PreviewPage(uploadOf(name), std::make_unique<FakeSource>(script), 42);
    // Recording starts before open() pushes the page, so the first stage is caught too. Empty
    // stages are skipped and repeats are collapsed: signals for A, A, "", B leave A, B.
    QObject::connect(page.data(), &PreviewPage::loadChanged, [this] {
      const QString s = page->stage();
      if (!s.isEmpty() && (stages.isEmpty() || stages.last() != s)) stages << s;
    });
  }
  void open() { host.push(page); }
  // Runs the event loop until the page leaves Stage mode. A deleted page does not count as settled
  // and runs into the timeout. Calling this right after retry() or next() works only because those
  // put the page back into Stage mode before they return; otherwise the old result would pass as
  // the new one.
  bool settled(int ms = 5000) {
    return spinUntil([&] { return page && page->mode() != PreviewPage::Mode::Stage; }, ms);
  }
};

FileResult file(QByteArray bytes, QString mime = {}) { return FileResult{std::move(bytes), std::move(mime)}; }

TEST(PreviewPageFlow, PhotoGoesThroughTheStages) {
  Preview p(QStringLiteral("cat.png"));
  p.script->revalidate = uploadOf(QStringLiteral("cat.png"));
  // The longer side is reduced to 4096 and the other follows: 3000 * 4096 / 5000 = 2457.6, rounded
  // to 2458.
  p.script->fetch = file(encodedImage(5000, 3000));
  p.open();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.stages, (QStringList{kStageAccess, kStageDownload, kStagePrepare}));
  EXPECT_EQ(p.page->mode(), PreviewPage::Mode::Viewer);
  EXPECT_EQ(p.page->image().size(), QSize(4096, 2458));
  EXPECT_EQ(p.page->pageCount(), 0);
  // Just the two ends are compared, because the number between them depends on how well the PNG
  // compresses.
  EXPECT_TRUE(p.page->subtitle().startsWith(QStringLiteral("PNG  ·  ")));
  EXPECT_TRUE(p.page->subtitle().endsWith(QStringLiteral(" КиБ")));
}

// Each case fails at one step: revalidation, download, PDF rendering or office reading. A thrown
// FileIssue is shown as it is, a lost connection and a timeout become offline, and an unknown
// exception or a broken PDF channel becomes invalid.
TEST(PreviewPageFlow, FailuresBecomeTheirIssues) {
  struct Case {
    const char* name;
    std::function<void(Script&)> setup;
    FileIssue issue;
  };
  const std::vector<Case> cases = {
      {"gone.png", [](Script& s) { s.revalidate = std::make_exception_ptr(FileIssue::missing); }, FileIssue::missing},
      {"cut.png", [](Script& s) { s.revalidate = std::make_exception_ptr(Fault::unavailable); }, FileIssue::offline},
      {"slow.png",
       [](Script& s) {
         s.revalidate = uploadOf("slow.png");
         s.fetch = std::make_exception_ptr(TransferTimeout());
       },
       FileIssue::offline},
      {"odd.png",
       [](Script& s) {
         s.revalidate = uploadOf("odd.png");
         s.fetch = std::make_exception_ptr(std::runtime_error("surprise"));
       },
       FileIssue::invalid},
      {"huge.png",
       [](Script& s) {
         s.revalidate = uploadOf("huge.png");
         // Small in bytes and in pixels: the width of 20,001 alone puts it over the limit.
         s.fetch = file(encodedImage(20'001, 10));
       },
       FileIssue::large},
      {"away.pdf",
       [](Script& s) {
         s.revalidate = uploadOf("away.pdf");
         s.fetch = std::make_exception_ptr(FileIssue::external);
       },
       FileIssue::external},
      {"locked.pdf",
       [](Script& s) {
         s.revalidate = uploadOf("locked.pdf");
         s.fetch = file("%PDF-1.7");
         // The script's render and read are functions, so they throw directly, while revalidate
         // and fetch hold a stored answer or exception.
         s.render = [](int) -> PageResult { throw FileIssue::encrypted; };
       },
       FileIssue::encrypted},
      {"nohost.pdf",
       [](Script& s) {
         s.revalidate = uploadOf("nohost.pdf");
         s.fetch = file("%PDF-1.7");
         s.render = [](int) -> PageResult { throw PdfChannelError(); };
       },
       FileIssue::invalid},
      {"big.xlsx",
       [](Script& s) {
         s.revalidate = uploadOf("big.xlsx");
         s.fetch = file("PK");
         s.read = []() -> Office { throw FileIssue::complex; };
       },
       FileIssue::complex},
  };
  for (const Case& c : cases) {
    // A fresh page and script for each case, so no answer or counter carries over.
    Preview p(QString::fromUtf8(c.name));
    c.setup(*p.script);
    p.open();
    ASSERT_TRUE(p.settled()) << c.name;
    EXPECT_EQ(p.page->mode(), PreviewPage::Mode::Issue) << c.name;
    EXPECT_EQ(p.page->issueKind(), c.issue) << c.name << " " << p.page->issue().toStdString();
    // The text depends on the kind of file as well as on the issue, so the expected one is built
    // from the same name.
    EXPECT_EQ(p.page->issue(), issueText(c.issue, uploadOf(c.name).kind)) << c.name;
    EXPECT_TRUE(p.page->retryable()) << c.name;
    EXPECT_TRUE(p.page->image().isNull()) << c.name;
  }
}

TEST(PreviewPageFlow, LargePhotoAndPdfPageNameTheirLimits) {
  Preview photo(QStringLiteral("wide.png"));
  photo.script->revalidate = uploadOf(QStringLiteral("wide.png"));
  photo.script->fetch = file(encodedImage(20'001, 100));
  photo.open();
  ASSERT_TRUE(photo.settled());
  EXPECT_TRUE(photo.page->issue().contains(QStringLiteral("(16 МиБ)")));

  Preview pdf(QStringLiteral("wide.pdf"));
  pdf.script->revalidate = uploadOf(QStringLiteral("wide.pdf"));
  pdf.script->fetch = file("%PDF-1.7");
  // Here the PDF's bytes are fine and it is the rendered page's picture that is too wide. The
  // message must still name the limit for PDFs, not the one for photos.
  const QByteArray png = encodedImage(20'001, 100);
  pdf.script->render = [png](int) { return PageResult{1, png}; };
  pdf.open();
  ASSERT_TRUE(pdf.settled());
  EXPECT_TRUE(pdf.page->issue().contains(QStringLiteral("(50 МиБ)")));
}

TEST(PreviewPageFlow, UnsupportedKindNeedsNoServer) {
  Preview p(QStringLiteral("notes.7z"));
  p.open();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.page->issueKind(), FileIssue::unsupported);
  EXPECT_FALSE(p.page->retryable());
  // The script has no answers at all, so a load that did ask the source would wait instead of
  // settling.
  EXPECT_EQ(p.script->revalidations, 0);
}

TEST(PreviewPageFlow, RetryRunsAFullLoad) {
  Preview p(QStringLiteral("cat.png"));
  p.script->revalidate = std::make_exception_ptr(Fault::unavailable);
  p.open();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.page->issueKind(), FileIssue::offline);
  // The answers are replaced while the page shows its issue; the same page picks them up on retry.
  p.script->revalidate = uploadOf(QStringLiteral("cat.png"));
  p.script->fetch = file(encodedImage(300, 200));
  p.page->retry();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.page->mode(), PreviewPage::Mode::Viewer);
  // One failed revalidation and one good one: the retry begins with the access check again, not
  // with the download.
  EXPECT_EQ(p.script->revalidations, 2);
  EXPECT_EQ(p.page->image().size(), QSize(300, 200));
}

TEST(PreviewPageFlow, DeletedMessageCancelsTheDownload) {
  Preview p(QStringLiteral("cat.png"));
  p.script->revalidate = uploadOf(QStringLiteral("cat.png"));
  p.open();
  // No fetch answer is scripted, so the download stays at its gate and the test can act in the
  // middle of it.
  ASSERT_TRUE(spinUntil([&] { return p.script->fetchGate.waiting(); }));
  EXPECT_EQ(p.page->stage(), kStageDownload);
  std::shared_ptr<Transfer> transfer = p.script->lastTransfer;

  p.script->notify();  // still linked: nothing changes
  EXPECT_EQ(p.page->mode(), PreviewPage::Mode::Stage);
  EXPECT_FALSE(transfer->cancelled());

  p.script->linked = false;
  p.script->notify();
  // Checked without running the event loop: the change notice itself must cancel the transfer and
  // set the issue.
  EXPECT_TRUE(transfer->cancelled());
  EXPECT_EQ(p.page->issueKind(), FileIssue::missing);
  EXPECT_EQ(p.page->stage(), QString());
  // Gives the cancelled download time to unwind. Its failure must not replace the missing issue
  // with another one.
  spinFor(50);
  EXPECT_EQ(p.page->issueKind(), FileIssue::missing);

  // The spies are created after the issue is shown, so they count just what the restored link
  // causes, which must be nothing.
  QSignalSpy load(p.page.data(), &PreviewPage::loadChanged), content(p.page.data(), &PreviewPage::contentChanged),
      paging(p.page.data(), &PreviewPage::pagingChanged);
  p.script->linked = true;
  p.script->notify();
  EXPECT_EQ(load.count() + content.count() + paging.count(), 0);
  EXPECT_EQ(p.page->issueKind(), FileIssue::missing);
}

TEST(PreviewPageFlow, CancelDuringTheDownloadClosesThePage) {
  Preview p(QStringLiteral("cat.png"));
  p.script->revalidate = uploadOf(QStringLiteral("cat.png"));
  p.open();
  ASSERT_TRUE(spinUntil([&] { return p.script->fetchGate.waiting(); }));
  // Holding the transfer here keeps it readable after the page has gone.
  std::shared_ptr<Transfer> transfer = p.script->lastTransfer;
  // The preview lies on top of the host's first page, so leaving it brings the depth from 2 back
  // to 1.
  ASSERT_EQ(p.host.navigator.depth(), 2);
  p.page->leave();  // "Отмена"
  ASSERT_TRUE(spinUntil([&] { return p.host.navigator.depth() == 1; }));
  EXPECT_TRUE(transfer->cancelled());
  // Deletion comes later than the pop, through the event loop, so it needs a wait of its own.
  ASSERT_TRUE(spinUntil([&] { return p.page.isNull(); }));
}

TEST(PreviewPageFlow, PdfPagesRenderFromTheKeptBytes) {
  Preview p(QStringLiteral("budget.pdf"));
  p.script->revalidate = uploadOf(QStringLiteral("budget.pdf"));
  p.script->fetch = file("%PDF-1.7 three pages");
  // The width tells which page was rendered: index 1 gives 100 + 1 = 101.
  p.script->render = [](int index) { return PageResult{3, encodedImage(100 + index, 140)}; };
  p.open();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.page->pageText(), QStringLiteral("1 / 3"));
  EXPECT_FALSE(p.page->canBack());
  EXPECT_TRUE(p.page->canNext());

  p.page->zoomIn();
  // Drops the stages of the first load, so the next check sees those of the page change alone:
  // access and prepare, with no download between them.
  p.stages.clear();
  p.page->next();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.stages, (QStringList{kStageAccess, kStagePrepare}));
  EXPECT_EQ(p.page->page(), 1);
  EXPECT_EQ(p.page->image().width(), 101);
  EXPECT_DOUBLE_EQ(p.page->scale(), 1);  // every page starts fitted
  p.page->next();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.page->pageText(), QStringLiteral("3 / 3"));
  EXPECT_FALSE(p.page->canNext());
  p.page->next();  // nothing past the last page
  p.page->previous();
  ASSERT_TRUE(p.settled());
  EXPECT_EQ(p.page->page(), 1);
  EXPECT_EQ(p.script->downloads, 1);
  EXPECT_EQ(p.script->revalidations, 1);
  // Going back renders page 1 again: the file's bytes are kept, the rendered pages are not. The
  // extra next() on the last page leaves no entry.
  EXPECT_EQ(p.script->renders, (std::vector<int>{0, 1, 2, 1}));
}

TEST(PreviewPageFlow, ZoomButtonsStayWithinOneToSix) {
  Preview p(QStringLiteral("cat.png"));
  p.script->revalidate = uploadOf(QStringLiteral("cat.png"));
  p.script->fetch = file(encodedImage(300, 200));
  p.open();
  ASSERT_TRUE(p.settled());
  p.page->setViewport(800, 600);
  // More steps than are needed, so the scale must stop at its upper bound instead of growing on.
  for (int i = 0; i < 12; ++i) p.page->zoomIn();
  EXPECT_DOUBLE_EQ(p.page->scale(), 6);
  p.page->pan(40, 30);
  // The viewport's centre is (400, 300). Zooming by button keeps it in place, so after the pan it
  // has moved by exactly 40 to the right.
  EXPECT_NEAR(p.page->zoom().map(QPointF(400, 300)).x(), 400 + 40, 1e-3);
  for (int i = 0; i < 20; ++i) p.page->zoomOut();
  EXPECT_DOUBLE_EQ(p.page->scale(), 1);
  p.page->zoomIn();
  p.page->pan(10, 10);
  p.page->fit();
  // Identity means that the pan offset is gone as well as the scale.
  EXPECT_TRUE(p.page->zoom().isIdentity());
}

TEST(PreviewPageFlow, OfficeFilesPickTheirView) {
  Preview book(QStringLiteral("budget.xlsx"));
  book.script->revalidate = uploadOf(QStringLiteral("budget.xlsx"));
  book.script->fetch = file("PK");
  book.script->read = [] {
    Office o;
    o.sheets.emplace_back("Лист1");
    // Rows count from 1 here but from 0 in cellText, so this cell is read back as (0, 0).
    o.sheets[0].add(1, 0, "Статья");
    return o;
  };
  book.open();
  ASSERT_TRUE(book.settled());
  EXPECT_EQ(book.page->mode(), PreviewPage::Mode::Workbook);
  ASSERT_TRUE(book.page->workbook());
  EXPECT_EQ(book.page->workbook()->cellText(0, 0), QStringLiteral("Статья"));

  for (const char* name : {"note.doc", "note.docx"}) {
    Preview text(QString::fromLatin1(name));
    text.script->revalidate = uploadOf(QString::fromLatin1(name));
    text.script->fetch = file("x");
    text.script->read = [] {
      Office o;
      o.blocks.push_back(WordBlock::paragraph("Привет"));
      return o;
    };
    text.open();
    ASSERT_TRUE(text.settled());
    EXPECT_EQ(text.page->mode(), PreviewPage::Mode::Document);
    ASSERT_TRUE(text.page->document());
    // The flag is true for the old format alone: "note.docx" does not end with ".doc".
    EXPECT_EQ(text.page->document()->doc(), QByteArray(name).endsWith(".doc"));
    EXPECT_EQ(text.page->document()->rowCount(), 1);
  }
}

// The document view shows the blocks' text as rich text: the model gives it
// escaped, so markup in a document shows as text.
TEST(WordBlocks, TheViewGetsTheTextEscaped) {
  // The true marks a heading. The text has a tag, an ampersand and a line break, which must come
  // out as entities and a <br>, while the quotes in the second block stay as they are.
  WordModel model({WordBlock::paragraph("<i>a</i> & b\nc", true), WordBlock::paragraph("\"x\" > y")}, false);
  EXPECT_EQ(model.roleNames().value(WordModel::HtmlRole), QByteArray("html"));
  const QModelIndex heading = model.index(0), paragraph = model.index(1);
  EXPECT_EQ(model.data(heading, WordModel::TextRole).toString(), QStringLiteral("<i>a</i> & b\nc"));
  EXPECT_EQ(model.data(heading, WordModel::HtmlRole).toString(), QStringLiteral("&lt;i&gt;a&lt;/i&gt; &amp; b<br>c"));
  EXPECT_EQ(model.data(paragraph, WordModel::HtmlRole).toString(), QStringLiteral("\"x\" &gt; y"));
}

TEST(PreviewPageFlow, ClosingThePageDropsALateAnswer) {
  Preview p(QStringLiteral("cat.png"));
  p.open();
  // With no revalidate answer scripted, the page is left waiting in its very first step, before
  // the download.
  ASSERT_TRUE(spinUntil([&] { return p.script->revalidateGate.waiting(); }));
  std::shared_ptr<Transfer> transfer = p.script->lastTransfer;
  p.page->leave();
  ASSERT_TRUE(spinUntil([&] { return p.host.navigator.depth() == 1; }));
  EXPECT_TRUE(transfer->cancelled());
  // Answering after the page was left must not carry the load on to its next step, hence zero
  // downloads.
  p.script->revalidateGate.answer(uploadOf(QStringLiteral("cat.png")));  // late: must not touch the page
  EXPECT_EQ(p.script->downloads, 0);
  ASSERT_TRUE(spinUntil([&] { return p.page.isNull(); }));
}

}  // namespace
}  // namespace pellix::screens
