// The demonstration documents as they ship: the docx through this reader
// and through the reader worker, the PDF through the Linux host's own
// renderer; and the demo document page over a scripted host.
#include "support.h"

#include "document_page.h"
#include "documents/read_office.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "lab_documents.h"

#include "linux/pdf_preview.h"
#include "builders.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace pellix::screens {
namespace {

using namespace testing;

// Outcome of a finished task: a value or an error. Both stay empty if the wait ran out, so
// asserting on `value` catches that case as well.
template <typename T>
struct Result {
  std::optional<T> value;
  std::exception_ptr error;
};

// Catches everything, because nobody looks at the returned task and an exception would otherwise
// be lost. `done` is set last, when the result is already in place.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, Result<T>* out, bool* done) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (...) {
    out->error = std::current_exception();
  }
  *done = true;
}

// Spins until the task has finished or `ms` has passed; running out of time is recorded as a test
// failure.
template <typename T>
Result<T> await(QCoro::Task<T> task, int ms = 20000) {
  Result<T> out;
  bool done = false;
  drive(std::move(task), &out, &done);
  EXPECT_TRUE(spinUntil([&] { return done; }, ms));
  return out;
}

// Gives the FileIssue a task failed with. Success and any other exception both give nullopt, so
// comparing with a given issue fails for either. An exception_ptr can only be examined by
// rethrowing it.
template <typename T>
std::optional<FileIssue> issueOf(const Result<T>& r) {
  if (!r.error) return std::nullopt;
  try {
    std::rethrow_exception(r.error);
  } catch (FileIssue issue) {
    return issue;
  } catch (...) {
  }
  return std::nullopt;
}

// True only for a LabFormatError; a task that succeeded or failed in another way gives false.
template <typename T>
bool formatError(const Result<T>& r) {
  if (!r.error) return false;
  try {
    std::rethrow_exception(r.error);
  } catch (const LabFormatError&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(LabDocumentsTest, MeetingBodyOfTheShippedDocx) {
  // The temporary LabDocuments lives to the end of the full expression, so it is still there while
  // await spins. The docx needs no PDF channel, hence the null messenger.
  Result<QList<QStringList>> body = await(LabDocuments(nullptr).meeting());
  ASSERT_TRUE(body.value);
  const QList<QStringList>& rows = *body.value;
  ASSERT_GE(rows.size(), 5);
  EXPECT_EQ(rows[0], QStringList{QStringLiteral("План встречи по запуску клиента")});
  EXPECT_TRUE(rows.contains(QStringList{QStringLiteral("Время"), QStringLiteral("Тема"), QStringLiteral("Ведущий")}));
  EXPECT_TRUE(rows.contains(QStringList{QStringLiteral("10:15"), QStringLiteral("Предпросмотр вложений: PDF и таблицы"),
                                        QStringLiteral("Игорь")}));
  // A paragraph becomes a row with one entry, a table row one with an entry for each cell; this
  // document's table has three columns.
  for (const QStringList& row : rows) EXPECT_TRUE(row.size() == 1 || row.size() == 3) << row.join('|').toStdString();
}

TEST(LabDocumentsTest, ShippedDocxThroughTheReaderWorker) {
  Result<QByteArray> bytes = await(LabDocuments(nullptr).read(Attachment::docx));
  ASSERT_TRUE(bytes.value);
  ReaderSetup setup;
  // The worker is a separate program whose path the build defines.
  setup.program = QStringLiteral(PELLIX_READER);
  Result<Office> office = await(readOffice(*bytes.value, FileKind::docx, std::make_shared<Transfer>(), setup));
  ASSERT_TRUE(office.value) << (issueOf(office) ? toString(*issueOf(office)) : "other failure");
  ASSERT_FALSE(office.value->blocks.empty());
  EXPECT_EQ(office.value->blocks.front().text, "План встречи по запуску клиента");
  // Paragraph blocks carry no `cells`, so this counts the table rows alone.
  int rows = 0;
  for (const WordBlock& b : office.value->blocks)
    if (b.cells && b.cells->size() == 3) ++rows;
  EXPECT_EQ(rows, 5);
}

TEST(LabDocumentsTest, MissingEmptyOrDamagedAssetsFail) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The file names created below are the ones LabDocuments looks for under this prefix. The order
  // matters: the PDF is first read before any such file exists.
  LabDocuments documents(nullptr, dir.path() + QStringLiteral("/"));
  EXPECT_TRUE(formatError(await(documents.read(Attachment::pdf))));  // missing
  QFile empty(dir.filePath(QStringLiteral("meeting.docx")));
  // Opening for writing creates the file with zero bytes, which must fail like a missing one.
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  EXPECT_TRUE(formatError(await(documents.read(Attachment::docx))));
  EXPECT_TRUE(formatError(await(documents.meeting())));
  // Opening again truncates. The new content has the zip signature but no archive behind it, so a
  // check of the first bytes alone would not catch it.
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.write("PK\x03\x04 not really a zip");
  empty.close();
  EXPECT_TRUE(formatError(await(documents.meeting())));
  QFile big(dir.filePath(QStringLiteral("budget.pdf")));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  // One byte more than 5 MiB (5 × 1,048,576 = 5,242,880). The file is closed before the read so
  // that buffered bytes reach the disk.
  big.write(QByteArray(5'242'881, '%'));
  big.close();
  EXPECT_TRUE(formatError(await(documents.read(Attachment::pdf))));
}

// The smallest package the tests need: a content type list without entries and the document part.
// The returned QByteArray is a deep copy, so it does not depend on the local string.
QByteArray zipOf(const std::string& documentXml) {
  const std::string types =
      R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  pellix::test::ZipEntry typesEntry, documentEntry;
  typesEntry.name = "[Content_Types].xml";
  typesEntry.data = types;
  documentEntry.name = "word/document.xml";
  documentEntry.data = documentXml;
  const std::string bytes = pellix::test::zip({typesEntry, documentEntry});
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

TEST(LabDocumentsTest, BodyMatchesTheWPrefixLiterally) {
  const std::string ns = R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  const std::string ns2 = R"( xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
  // The runs of a paragraph are joined into one text, and so are the paragraphs of a cell, with
  // nothing in between: "b" and "c" become "bc". The section properties add no row.
  QList<QStringList> body = LabDocuments::meetingBody(
      zipOf("<w:document" + ns +
            "><w:body><w:p><w:r><w:t>Заго</w:t></w:r><w:r><w:t>ловок</w:t></w:r></w:p>"
            "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p>"
            "<w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/></w:body></w:document>"));
  EXPECT_EQ(body, (QList<QStringList>{{QStringLiteral("Заголовок")}, {QStringLiteral("a"), QStringLiteral("bc")}}));
  // Same namespace under the prefix x: equal to a namespace-aware XML reader, but refused here
  // because the prefix itself is matched.
  EXPECT_THROW(LabDocuments::meetingBody(zipOf("<x:document" + ns2 + "><x:body><x:p/></x:body></x:document>")),
               LabFormatError);
  // The prefix is right this time, but the body is nothing but 600,000 spaces.
  EXPECT_THROW(LabDocuments::meetingBody(zipOf(std::string("<w:document") + ns + "><w:body>" +
                                               std::string(600'000, ' ') + "</w:body></w:document>")),
               LabFormatError);
}

TEST(LabDocumentsTest, ShippedPdfThroughTheLinuxHost) {
  engine::MessageBus bus;
  // The variable may share its name with the namespace, because lookup in front of :: ignores
  // variables. It holds the host's end of the channel for the whole test, while LabDocuments talks
  // through the app's end of the same bus.
  std::unique_ptr<engine::MethodChannel> host =
      host::installPdfPreview(bus.host(), QStringLiteral(PELLIX_PDF_RENDERER));
  LabDocuments documents(&bus.app());
  // Page numbers start at zero, so 0 and 2 are the first and last of three, and 3 below is the
  // first one out of range.
  for (int n : {0, 2}) {
    Result<PageResult> page = await(documents.page(n));
    ASSERT_TRUE(page.value) << n;
    EXPECT_EQ(page.value->count, 3);
    QImage image = QImage::fromData(page.value->png, "PNG");
    // The longer side is rendered at 1800 whatever the page's orientation. Bytes that are not a
    // PNG would give a null image and fail here too.
    EXPECT_EQ(std::max(image.width(), image.height()), 1800) << n;
  }
  EXPECT_EQ(issueOf(await(documents.page(3))), FileIssue::invalid);
}

TEST(LabDocumentsTest, PasswordProtectedPdfThroughTheLinuxHost) {
  engine::MessageBus bus;
  std::unique_ptr<engine::MethodChannel> host =
      host::installPdfPreview(bus.host(), QStringLiteral(PELLIX_PDF_RENDERER));
  const QByteArray locked = fixture(QStringLiteral(PELLIX_PREVIEW_FIXTURES "/locked.pdf"));
  // Stops the test if the fixture could not be read, rather than sending an empty document to the
  // renderer.
  ASSERT_FALSE(locked.isEmpty());
  EXPECT_EQ(issueOf(await(renderPage(&bus.app(), locked, 0))), FileIssue::encrypted);
}

// A host whose pages the test scripts: `fail` refuses every page.
struct ScriptedPdfHost {
  engine::MessageBus bus;
  engine::MethodChannel channel{bus.host(), kPdfChannel};
  int count = 3;
  bool fail = false;
  std::vector<int> asked;
  ScriptedPdfHost() {
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      const int index = *call.arguments.find("index")->asInt32();
      // Recorded before the `fail` check, so refused requests are listed as well.
      asked.push_back(index);
      if (fail) return r->error("pdf", "Cannot render document");
      // The width tells which page an image belongs to: index 2 gives 22 pixels.
      const QByteArray png = encodedImage(20 + index, 30);
      r->success(engine::Map{{"image", engine::Bytes(png.begin(), png.end())}, {"count", std::int32_t(count)}});
    });
  }
};

TEST(DocumentPageTest, PdfPagesRetryAndZoom) {
  ScriptedPdfHost pdf;
  // Declared after `pdf` and so destroyed before it, while the bus the page was given still
  // exists.
  Host nav;
  // QPointer does not own the page; it becomes null if the page is destroyed.
  QPointer<DocumentPage> page = new DocumentPage(Attachment::pdf, LabDocuments(&pdf.bus.app()));
  EXPECT_EQ(page->title(), QStringLiteral("Смета проекта.pdf"));
  pdf.fail = true;
  nav.push(page);
  ASSERT_TRUE(spinUntil([&] { return page->mode() == DocumentPage::Mode::Failed; }));
  pdf.fail = false;
  page->retry();
  // Checked without spinning: retry() leaves the failed state before it returns.
  EXPECT_EQ(page->mode(), DocumentPage::Mode::Loading);
  ASSERT_TRUE(spinUntil([&] { return page->mode() == DocumentPage::Mode::Pdf; }));
  // Two requests for page 0: the refused one from opening the page and the one from retry().
  EXPECT_EQ(pdf.asked, (std::vector<int>{0, 0}));
  EXPECT_EQ(page->pageText(), QStringLiteral("1 / 3"));
  EXPECT_FALSE(page->canBack());
  EXPECT_TRUE(page->canNext());

  page->next();
  // This wait works only if next() leaves the Pdf mode before returning; otherwise it would end at
  // once on the old page.
  ASSERT_TRUE(spinUntil([&] { return page->mode() == DocumentPage::Mode::Pdf; }));
  // 3 × 3 would be 9, but the scale stops at 5.
  page->zoomAt(3, 10, 10);
  page->zoomAt(3, 10, 10);
  EXPECT_DOUBLE_EQ(page->scale(), 5);
  page->next();
  ASSERT_TRUE(spinUntil([&] { return page->mode() == DocumentPage::Mode::Pdf; }));
  // Page 2 is the last of three. The 22 pixels prove that its own image is shown, and the zoom of
  // the page before has been reset to 1.
  EXPECT_EQ(page->page(), 2);
  EXPECT_EQ(page->image().width(), 22);
  EXPECT_DOUBLE_EQ(page->scale(), 1);
  EXPECT_FALSE(page->canNext());
  EXPECT_TRUE(page->canBack());
}

TEST(DocumentPageTest, OnePagePdfAndTheDocx) {
  ScriptedPdfHost pdf;
  // With a single page, page 0 is both first and last, so neither direction is offered.
  pdf.count = 1;
  Host nav;
  QPointer<DocumentPage> one = new DocumentPage(Attachment::pdf, LabDocuments(&pdf.bus.app()));
  nav.push(one);
  ASSERT_TRUE(spinUntil([&] { return one->mode() == DocumentPage::Mode::Pdf; }));
  EXPECT_FALSE(one->canBack());
  EXPECT_FALSE(one->canNext());

  // The docx page works with a null messenger and ends in the Rows mode, without asking the PDF
  // host.
  QPointer<DocumentPage> docx = new DocumentPage(Attachment::docx, LabDocuments(nullptr));
  EXPECT_EQ(docx->title(), QStringLiteral("План встречи.docx"));
  nav.push(docx);
  ASSERT_TRUE(spinUntil([&] { return docx->mode() == DocumentPage::Mode::Rows; }));
  const QVariantList rows = docx->rows();
  ASSERT_FALSE(rows.isEmpty());
  EXPECT_EQ(rows.first().toStringList(), QStringList{QStringLiteral("План встречи по запуску клиента")});
}

}  // namespace
}  // namespace pellix::screens
