// The rules of the preview screens without a window: issue and size texts,
// image limits and decode sizes, the zoom transform, the image queue,
// thumbnails, the grid geometry and the upload tiles.
#include "support.h"

#include "core/fault.h"
#include "image_decode.h"
#include "image_queue.h"
#include "preview_page.h"
#include "thumbnail.h"
#include "upload_tile.h"
#include "workbook_model.h"
#include "zoom.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <array>

namespace pellix::screens {
namespace {

using namespace testing;

// Bitwise CRC-32 as PNG defines it: reflected polynomial, register preset to all ones, result
// inverted. With a wrong checksum a decoder could reject the chunk for that alone, and the size
// check would never be reached.
uint32_t crc32(const QByteArray& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) {
    // The cast keeps a negative char such as 0x89 from being sign-extended, which would disturb
    // the upper 24 bits of the register as well.
    c ^= uint8_t(ch);
    // 0u - (c & 1u) is a mask, all ones when the low bit is set and zero otherwise, so the
    // polynomial is folded in only when a one bit is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Most significant byte first, the order PNG uses for lengths, sizes and checksums: 13 becomes 00
// 00 00 0D.
void be32(QByteArray& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.append(char((v >> s) & 0xFF));
}

// A PNG that announces a size it never holds: enough for the size check,
// which must refuse it before any pixel is decoded.
QByteArray pngHeader(uint32_t width, uint32_t height) {
  QByteArray out("\x89PNG\r\n\x1A\n", 8);
  // Type and data share one buffer because the chunk checksum covers both, but not the length
  // written in front of them.
  QByteArray ihdr("IHDR");
  be32(ihdr, width);
  be32(ihdr, height);
  // Eight bits per channel, truecolour, then zeros for compression, filter and interlace. The
  // explicit 5 is needed: a plain C string would end at the first zero byte.
  ihdr.append("\x08\x02\x00\x00\x00", 5);
  // 13 counts the data alone, 4 bytes of width, 4 of height and the 5 above; the type name is not
  // included.
  be32(out, 13);
  out.append(ihdr);
  be32(out, crc32(ihdr));
  // An empty IDAT: the header reads, the pixels never decode.
  be32(out, 0);
  out.append("IDAT");
  be32(out, crc32("IDAT"));
  be32(out, 0);
  out.append("IEND");
  be32(out, crc32("IEND"));
  return out;
}

// Runs a task to its end from plain test code by spinning for up to 20 seconds. An exception goes
// to `error` if the caller passed one and is dropped otherwise. Either way the caller then gets a
// default T, so a failed decode shows up as a null image that fits no expected size.
template <typename T>
T await(QCoro::Task<T> task, std::exception_ptr* error = nullptr) {
  std::optional<T> value;
  bool done = false;
  // The lambda captures nothing. What the coroutine needs comes in as parameters, which live in
  // its frame across suspensions, while captures would stay behind in the lambda object.
  auto drive = [](QCoro::Task<T> t, std::optional<T>* v, std::exception_ptr* e, bool* d) -> QCoro::Task<> {
    try {
      v->emplace(co_await std::move(t));
    } catch (...) {
      if (e) *e = std::current_exception();
    }
    *d = true;
  };
  // A QCoro task starts at once, so this call runs to the first suspension; dropping the returned
  // Task does not stop the coroutine.
  drive(std::move(task), &value, error, &done);
  EXPECT_TRUE(spinUntil([&] { return done; }, 20000));
  return value ? std::move(*value) : T();
}

TEST(PreviewTexts, IssueTextsByKind) {
  struct Case {
    FileIssue issue;
    FileKind kind;
    const char* text;
  };
  // Only `large` is tried with several kinds, because its text carries the limit of the kind: 16
  // for photos, 50 for PDF, 25 for the two office formats. `cancelled` has no text of its own and
  // shares the one for `invalid`.
  const std::array<Case, 12> cases = {{
      {FileIssue::missing, FileKind::photo, "Вложение удалено или доступ к нему закрыт"},
      {FileIssue::large, FileKind::photo, "Превышен лимит просмотра (16 МиБ) или разрешения изображения"},
      {FileIssue::large, FileKind::pdf, "Превышен лимит просмотра (50 МиБ) или разрешения изображения"},
      {FileIssue::large, FileKind::xlsx, "Превышен лимит просмотра (25 МиБ) или разрешения изображения"},
      {FileIssue::large, FileKind::doc, "Превышен лимит просмотра (25 МиБ) или разрешения изображения"},
      {FileIssue::external, FileKind::pdf, "Сервер перенаправляет файл во внешнее хранилище"},
      {FileIssue::encrypted, FileKind::pdf, "Документ защищён паролем"},
      {FileIssue::unsupported, FileKind::other, "Этот формат пока не поддерживается"},
      {FileIssue::complex, FileKind::xls, "Документ слишком сложный для предпросмотра"},
      {FileIssue::offline, FileKind::docx, "Не удалось получить файл. Проверьте подключение к Zulip."},
      {FileIssue::invalid, FileKind::docx, "Не удалось прочитать файл. Проверьте формат документа."},
      {FileIssue::cancelled, FileKind::photo, "Не удалось прочитать файл. Проверьте формат документа."},
  }};
  for (const Case& c : cases)
    EXPECT_EQ(issueText(c.issue, c.kind), QString::fromUtf8(c.text)) << toString(c.issue) << " " << toString(c.kind);
}

// Sizes below 1 MiB round up to whole KiB, so 1 byte reads as 1 and 1025 bytes as 2. The unit
// changes exactly at 1,048,576; one byte less still reads as 1024 КиБ. From there on one decimal
// is shown.
TEST(PreviewTexts, SizeTexts) {
  EXPECT_EQ(sizeText(1), QStringLiteral("1 КиБ"));
  EXPECT_EQ(sizeText(1024), QStringLiteral("1 КиБ"));
  EXPECT_EQ(sizeText(1025), QStringLiteral("2 КиБ"));
  EXPECT_EQ(sizeText(1'048'575), QStringLiteral("1024 КиБ"));
  EXPECT_EQ(sizeText(1'048'576), QStringLiteral("1.0 МиБ"));
  EXPECT_EQ(sizeText(52'428'800), QStringLiteral("50.0 МиБ"));
}

TEST(ImageDecode, TargetSizes) {
  struct Case {
    QSize in;
    int longest;
    QSize out;
  };
  // The longer side is brought down to the limit and the other follows, rounded to nearest: 3000 ×
  // 4096 / 5000 = 2457.6 gives 2458. An image already within the limit is not enlarged, and one
  // exactly at 4096 stays as it is.
  const std::array<Case, 6> cases = {{
      {{5000, 3000}, 4096, {4096, 2458}},
      {{3000, 5000}, 4096, {2458, 4096}},
      {{300, 200}, 4096, {300, 200}},
      {{5000, 5000}, 4096, {4096, 4096}},
      {{3000, 1000}, 840, {840, 280}},
      {{4096, 10}, 4096, {4096, 10}},
  }};
  for (const Case& c : cases) EXPECT_EQ(decodeTarget(c.in, c.longest), c.out) << c.in.width() << "x" << c.in.height();
}

TEST(ImageDecode, DecodesAtTheTargetSize) {
  QImage wide = await(decodeImage(encodedImage(5000, 3000), kPhotoSide));
  EXPECT_EQ(wide.size(), QSize(4096, 2458));
  // The height is the longer side here, so the width follows it: 300 × 240 / 500 = 144.
  QImage tall = await(decodeImage(encodedImage(300, 500, "JPEG"), 240));
  EXPECT_EQ(tall.size(), QSize(144, 240));
  QImage small = await(decodeImage(encodedImage(300, 200), kPhotoSide));
  EXPECT_EQ(small.size(), QSize(300, 200));
}

TEST(ImageDecode, LimitsComeBeforeDecoding) {
  // 20,001 wide, 8,000 × 4,001 (32,008,000 pixels), and a zero side.
  for (QByteArray bytes : {pngHeader(20'001, 100), pngHeader(8'000, 4'001), pngHeader(100, 20'001)}) {
    // Declared inside the loop so that each header starts with an empty error. The third header
    // puts 20,001 on the height, which shows that the side limit holds for both directions.
    std::exception_ptr error;
    await(decodeImage(bytes, kPhotoSide), &error);
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (FileIssue issue) {
      // The issue is thrown as a bare enum value and caught by value. A DecodeError would land in
      // the other branch, meaning the size was let through.
      EXPECT_EQ(issue, FileIssue::large);
    } catch (...) {
      ADD_FAILURE() << "not large";
    }
  }
  // At the limits the size passes; the missing pixels then fail the decode.
  std::exception_ptr error;
  // 8,000 × 4,000 is 32,000,000 pixels, one row of 8,000 less than the refused header. The
  // exception type tells the two outcomes apart: DecodeError here, FileIssue::large above.
  await(decodeImage(pngHeader(8'000, 4'000), kPhotoSide), &error);
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), DecodeError);
  // await writes `error` only when something is thrown, so a value left from the previous call
  // would satisfy the next check by itself.
  error = nullptr;
  await(decodeImage(QByteArray("not an image at all"), kPhotoSide), &error);
  EXPECT_THROW(std::rethrow_exception(error), DecodeError);
}

TEST(ZoomTransform, ScalesAboutTheFocalPointWithinLimits) {
  Zoom zoom;
  const QPointF centre(200, 150);
  // Unclamped, 1.25 to the 20th would be about 87. The eighth step reaches 5.96 and the ninth is
  // cut to 6, where the scale stays.
  for (int i = 0; i < 20; ++i) zoom.scaleAbout(1.25, centre);
  EXPECT_DOUBLE_EQ(zoom.scale(), 6);
  // The scene point under the centre stays there.
  Zoom once;
  once.scaleAbout(1.25, centre);
  EXPECT_NEAR(once.matrix.map(centre).x(), centre.x(), 1e-3);
  EXPECT_NEAR(once.matrix.map(centre).y(), centre.y(), 1e-3);
  once.pan({30, -10});
  // After the pan another scene point lies under the centre, so it is looked up through the
  // inverse matrix. The next zoom must keep that point in place, not the one from before the pan.
  const QPointF p = once.matrix.inverted().map(centre);
  once.scaleAbout(1.25, centre);
  EXPECT_NEAR(once.matrix.map(p).x(), centre.x(), 1e-3);
  // Back to the first zoom, still at 6: eight steps of 0.8 leave 1.007, and the ninth would fall
  // to 0.81 but stops at 1.
  for (int i = 0; i < 20; ++i) zoom.scaleAbout(0.8, centre);
  EXPECT_DOUBLE_EQ(zoom.scale(), 1);
}

// A job whose completion the test hands out.
struct ManualJobs {
  std::vector<Gate<bool>> gates;
  int started = 0;
  // Static, with the owner passed as a pointer, so the coroutine frame holds all it needs.
  // `started` rises before the first suspension and so counts jobs begun, not finished. Answering
  // a gate with false makes its job throw.
  static QCoro::Task<> job(ManualJobs* self, size_t i) {
    ++self->started;
    bool ok = co_await self->gates[i].wait();
    if (!ok) throw FileIssue::invalid;
  }
};

TEST(ImageQueueTest, RunsThreeJobsAtATime) {
  ImageQueue queue;
  ManualJobs jobs;
  // Size the gates before adding jobs: a later resize could move gates that suspended jobs are
  // waiting on.
  jobs.gates.resize(20);
  // The queue gets a factory rather than a task, since a task would start running as soon as it
  // was created. `i` is captured by value because most factories are called after the loop has
  // moved on.
  for (size_t i = 0; i < 20; ++i) queue.add([&jobs, i] { return ManualJobs::job(&jobs, i); });
  EXPECT_EQ(jobs.started, 3);
  EXPECT_EQ(queue.running(), 3);
  EXPECT_EQ(queue.waiting(), 17);
  // Jobs may finish in any order. The successor starts inside answer() itself, so the count can be
  // checked without spinning the event loop.
  jobs.gates[1].answer(true);
  EXPECT_EQ(jobs.started, 4);
  // A failure frees its slot as well.
  jobs.gates[0].answer(false);
  EXPECT_EQ(jobs.started, 5);
  EXPECT_EQ(queue.running(), 3);
  // Each finished job lets the next waiting one in, so answering the remaining 18 drains the
  // queue.
  for (size_t i = 2; i < 20; ++i) jobs.gates[i].answer(true);
  EXPECT_EQ(jobs.started, 20);
  EXPECT_EQ(queue.running(), 0);
  EXPECT_EQ(queue.waiting(), 0);
}

// A known ratio wins over the image, the image's own width / height comes next (200 / 100 = 2.0),
// and 1.6 stands in when there is neither. The result is held between 0.85 and 2.3.
TEST(ThumbnailTest, RatioOfTheBox) {
  EXPECT_DOUBLE_EQ(thumbnailRatio(std::nullopt, QImage()), 1.6);
  EXPECT_DOUBLE_EQ(thumbnailRatio(4.0, QImage()), 2.3);
  EXPECT_DOUBLE_EQ(thumbnailRatio(0.5, QImage()), 0.85);
  EXPECT_DOUBLE_EQ(thumbnailRatio(std::nullopt, QImage(200, 100, QImage::Format_RGB32)), 2.0);
  EXPECT_DOUBLE_EQ(thumbnailRatio(1.2, QImage(200, 100, QImage::Format_RGB32)), 1.2);
}

// Counts how often a thumbnail really asks for its bytes. `bytes` is taken by value so that the
// coroutine frame owns it.
QCoro::Task<QByteArray> countedLoad(int* calls, QByteArray bytes, std::shared_ptr<Transfer>) {
  ++*calls;
  co_return bytes;
}

TEST(ThumbnailTest, DecodesThroughTheQueueAndFailsForGood) {
  int calls = 0;
  Thumbnail good([&calls](std::shared_ptr<Transfer> t) { return countedLoad(&calls, encodedImage(1600, 400), t); },
                 std::nullopt);
  EXPECT_DOUBLE_EQ(good.ratio(), 1.6);
  good.start();
  ASSERT_TRUE(spinUntil([&] { return good.ready(); }));
  // 1600 × 400 shrinks to 840 × 210. Its ratio of 4 is then cut to 2.3, replacing the 1.6 used
  // before the image was known.
  EXPECT_EQ(good.image().size(), QSize(840, 210));
  EXPECT_DOUBLE_EQ(good.ratio(), 2.3);

  // The load itself succeeds here; it is the decoding of these six bytes that fails.
  Thumbnail bad([&calls](std::shared_ptr<Transfer> t) { return countedLoad(&calls, "broken", t); }, std::nullopt);
  bad.start();
  ASSERT_TRUE(spinUntil([&] { return bad.failed(); }));
  EXPECT_FALSE(bad.ready());
  // One load for each thumbnail: the failed one has not asked again.
  EXPECT_EQ(calls, 2);
}

TEST(ThumbnailTest, ClosedBeforeItsTurnEndsAtOnce) {
  // Fill the app's queue so the next thumbnail waits.
  ManualJobs blockers;
  blockers.gates.resize(3);
  // This queue is shared by the whole process, so the test relies on finding it idle: three
  // blockers take every slot.
  for (size_t i = 0; i < 3; ++i) ImageQueue::images().add([&blockers, i] { return ManualJobs::job(&blockers, i); });
  int calls = 0;
  auto* waiting =
      new Thumbnail([&calls](std::shared_ptr<Transfer> t) { return countedLoad(&calls, "x", t); }, std::nullopt);
  waiting->start();
  // Keeps the transfer alive past the thumbnail, so that its cancellation can be seen after the
  // delete.
  std::shared_ptr<Transfer> transfer = waiting->transfer();
  EXPECT_EQ(ImageQueue::images().waiting(), 1);
  delete waiting;  // scrolled away
  EXPECT_TRUE(transfer->cancelled());
  // The freed slot brings up the entry of the deleted thumbnail, which must leave the queue
  // without calling its loader.
  blockers.gates[0].answer(true);
  EXPECT_EQ(ImageQueue::images().waiting(), 0);
  EXPECT_EQ(calls, 0);
  // Release the other blockers too, or later tests would find slots of the shared queue taken.
  blockers.gates[1].answer(true);
  blockers.gates[2].answer(true);
  EXPECT_EQ(ImageQueue::images().running(), 0);
}

TEST(WorkbookGrid, ColumnLettersAndWidths) {
  // Letters count without a zero digit: 26 single letters cover 0 to 25, the 676 pairs cover 26 to
  // 701, and 702 begins the triples.
  const std::array<std::pair<int, const char*>, 6> letters = {
      {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}}};
  for (auto [i, text] : letters) EXPECT_EQ(columnLetters(i), QString::fromLatin1(text)) << i;
  // The width left beside the 54 of the row header is split evenly, then held between 178 and 240:
  // 946 / 3 = 315 is cut to 240, 946 / 100 is raised to 178, and 946 / 5 = 189.2 is used as it is.
  EXPECT_DOUBLE_EQ(columnWidth(1000, 3), 240);
  EXPECT_DOUBLE_EQ(columnWidth(1000, 100), 178);
  EXPECT_DOUBLE_EQ(columnWidth(1000, 5), (1000.0 - 54) / 5);
  // Scrolled to x = 54 + 10 columns, 1,000 wide: 10 up to 10 + ceil(1000/178) + 2.
  EXPECT_EQ(visibleColumns(54 + 10 * 178, 1000, 178, 100), (ColumnSpan{10, 18}));
  // The end of a span is exclusive and never passes the column count. Scrolled far beyond the
  // sheet, the span still holds the last column instead of being empty.
  EXPECT_EQ(visibleColumns(0, 1000, 240, 3), (ColumnSpan{0, 3}));
  EXPECT_EQ(visibleColumns(1e9, 1000, 178, 100), (ColumnSpan{99, 100}));
}

TEST(WorkbookGrid, RowsSheetsAndCells) {
  std::vector<Sheet> sheets;
  sheets.emplace_back("Итоги");
  // Rows go in out of order and with gaps; the model lists only the rows that exist, sorted by
  // number.
  sheets[0].add(10, 0, "десять");
  sheets[0].add(1, 0, "один");
  sheets[0].add(2, 2, "C2");
  sheets[0].add(5, 2, std::string(400, 'x'));
  sheets.emplace_back("Пусто");
  WorkbookModel book(std::move(sheets));
  EXPECT_EQ(book.sheetNames(), (QStringList{QStringLiteral("Итоги"), QStringLiteral("Пусто")}));
  EXPECT_EQ(book.numbers(), (std::vector<int>{1, 2, 5, 10}));
  EXPECT_EQ(book.columns(), 3);
  // The first argument is a position in that sorted list, not a sheet row: position 3 is row 10.
  // In the same way position 2 with column 2 has the address C5.
  EXPECT_EQ(book.cellText(3, 0), QStringLiteral("десять"));
  EXPECT_EQ(book.cellText(0, 1), QString());
  EXPECT_EQ(book.address(2, 2), QStringLiteral("C5"));
  EXPECT_EQ(book.cellText(2, 2).size(), 400);

  // The spy has to exist before select(), or the signal would be missed.
  QSignalSpy home(&book, &WorkbookModel::scrollHome);
  book.select(1);
  EXPECT_EQ(home.count(), 1);
  EXPECT_TRUE(book.empty());
  EXPECT_EQ(book.rowCount(), 0);
  // Coming back to the first sheet must bring its row list back, not keep the empty one.
  book.select(0);
  EXPECT_EQ(book.rowNumber(3), 10);
}

TEST(UploadTiles, HintsBadgesAndKeys) {
  PreviewContext context;
  UploadTile pdf(uploadOf(QStringLiteral("budget.pdf")), nullptr, nullptr, 1, context);
  EXPECT_FALSE(pdf.photo());
  EXPECT_EQ(pdf.hint(), QStringLiteral("PDF  ·  Просмотреть"));
  EXPECT_EQ(pdf.badgeColor(), QColor(0xD9, 0x4A, 0x45));
  // Without a thumbnail the key is the upload's own address; the photo below is keyed by its
  // thumbnail address instead.
  EXPECT_EQ(pdf.key(), pdf.upload().uri.toString());
  UploadTile odd(uploadOf(QStringLiteral("archive.7z")), nullptr, nullptr, 1, context);
  EXPECT_EQ(odd.hint(), QStringLiteral("Формат не поддерживается"));
  // An invalid colour is how an unsupported format says that it has no badge colour of its own.
  EXPECT_FALSE(odd.badgeColor().isValid());
  UploadTile sheet(uploadOf(QStringLiteral("t.xls")), nullptr, nullptr, 1, context);
  EXPECT_EQ(sheet.badgeColor(), QColor(0x14, 0x85, 0x5E));
  UploadTile text(uploadOf(QStringLiteral("t.docx")), nullptr, nullptr, 1, context);
  EXPECT_EQ(text.badgeColor(), QColor(0x27, 0x59, 0xDE));

  Upload photo = uploadOf(QStringLiteral("cat.png"));
  photo.thumbnail = QUrl(QStringLiteral("https://chat.pellix.test/user_uploads/thumbnail/2/ab/cat.png/840x560.webp"));
  UploadTile cat(photo, nullptr, nullptr, 1, context);
  EXPECT_TRUE(cat.photo());
  EXPECT_EQ(cat.key(), photo.thumbnail->toString());
  EXPECT_EQ(cat.accessibleName(), QStringLiteral("Увеличить cat.png"));
}

TEST(UploadTiles, TapOpensThePreviewEvenForUnknownKinds) {
  Host host;
  // The route is defined up front, so that open() has a page to push under this name.
  host.navigator.define(kPreviewRoute, QUrl(QStringLiteral("qrc:/preview.qml")));
  PreviewContext context;
  context.navigator = &host.navigator;
  UploadTile odd(uploadOf(QStringLiteral("archive.7z")), nullptr, nullptr, 1, context);
  odd.open();
  ASSERT_EQ(host.navigator.topName(), kPreviewRoute);
  auto* page = qobject_cast<PreviewPage*>(host.navigator.topModel());
  ASSERT_TRUE(page);
  // An unsupported format still gets its page, which explains the problem and offers no retry.
  EXPECT_EQ(page->issue(), QStringLiteral("Этот формат пока не поддерживается"));
  EXPECT_FALSE(page->retryable());
}

}  // namespace
}  // namespace pellix::screens
