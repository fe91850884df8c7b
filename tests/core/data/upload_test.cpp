// Links into uploads, collecting a message's uploads, fetching and
// confirming them.
#include "core/upload.h"

#include "fake_route.h"
#include "qt_print.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace pellix;
using namespace pellix::testing;

namespace {

// Follows an uploaded file from a link in a message to its bytes. Upload::parse() accepts or
// refuses one link, extract() gathers the uploads of a whole message, fetch() downloads one, and
// revalidate() asks the server again whether a message still holds it. The first two need just
// markup and the realm; the others run against a FakeSession, whose tables decide what a download
// or a REST request answers. The last test covers Transfer, which carries the cancelling of such
// work.
const QUrl kRealm(QStringLiteral("https://chat.example.org"));
const QString kBase = QStringLiteral("https://chat.example.org/user_uploads/2/ab/Xy_1/");

// Just enough bytes to be recognised as PNG: the eight-byte signature and four characters of
// filler.
const QByteArray kPng("\x89PNG\r\n\x1A\n0000", 12);
// The length must be given, since the bytes contain zeros: read as a C string, the data would end
// after five bytes.
const QByteArray kWebp("RIFF\x10\0\0\0WEBPVP8 ", 16);

}  // namespace

// A refused link gives no upload at all, so the remaining members of such a case are left empty
// and are not compared.
TEST(Upload, Parse) {
  struct Case {
    const char* link;
    const char* name;  // link text, or null
    bool found;
    const char* display;
    const char* extension;
    FileKind kind;
    const char* label;
  };
  // The link text becomes the name only when it fits the file: "My plan.docx" matches
  // "My-plan.docx", "Another name" does not. Extensions are in lower case, and the label falls
  // back to a general word when the extension is missing or as long as "averylong". The mark that
  // reverses the writing direction is dropped, whether raw or percent-encoded, so the real ending
  // stays readable. Dot segments, a backslash, a query, another host, a link without a scheme and
  // thumbnail addresses are refused.
  const Case cases[] = {
      {"/user_uploads/2/ab/Xy_1/REPORT.PDF", nullptr, true, "REPORT.PDF", "pdf", FileKind::pdf, "PDF"},
      {"https://chat.example.org/user_uploads/2/ab/Xy_1/photo.jpeg", nullptr, true, "photo.jpeg", "jpeg",
       FileKind::photo, "JPEG"},
      {"/user_uploads/2/ab/Xy_1/My-plan.docx", "My plan.docx", true, "My plan.docx", "docx", FileKind::docx, "DOCX"},
      {"/user_uploads/2/ab/Xy_1/My-plan.docx", "Another name", true, "My-plan.docx", "docx", FileKind::docx, "DOCX"},
      {"/user_uploads/2/ab/Xy_1/%D0%BF%D0%BB%D0%B0%D0%BD.xlsx", "план.xlsx", true, "план.xlsx", "xlsx", FileKind::xlsx,
       "XLSX"},
      {"/user_uploads/2/ab/Xy_1/README", nullptr, true, "README", "", FileKind::other, "Файл"},
      {"/user_uploads/2/ab/Xy_1/a.averylong", nullptr, true, "a.averylong", "averylong", FileKind::other, "Файл"},
      {"/user_uploads/2/ab/Xy_1/evil\u202Egpj.exe", nullptr, true, "evilgpj.exe", "exe", FileKind::other, "EXE"},
      {"/user_uploads/2/ab/Xy_1/%E2%80%AEfdp.exe", nullptr, true, "fdp.exe", "exe", FileKind::other, "EXE"},
      {"/user_uploads/2/ab/%2E%2E/x.pdf", nullptr, false, "", "", FileKind::other, ""},
      {"/user_uploads/2/ab/./x.pdf", nullptr, false, "", "", FileKind::other, ""},
      {"//chat.example.org/user_uploads/2/ab/Xy_1/x.pdf", nullptr, false, "", "", FileKind::other, ""},
      {"/user_uploads/thumbnail/2/ab/Xy_1/x.png/840x560.webp", nullptr, false, "", "", FileKind::other, ""},
      {"/user_uploads/2/ab\\Xy_1/x.pdf", nullptr, false, "", "", FileKind::other, ""},
      {"https://elsewhere.example.org/user_uploads/2/ab/Xy_1/x.pdf", nullptr, false, "", "", FileKind::other, ""},
      {"/user_uploads/2/ab/Xy_1/x.pdf?download=1", nullptr, false, "", "", FileKind::other, ""},
      {"/static/x.pdf", nullptr, false, "", "", FileKind::other, ""},
  };
  for (const Case& c : cases) {
    const auto name = c.name ? std::optional<QString>(QString::fromUtf8(c.name)) : std::nullopt;
    const auto upload = Upload::parse(kRealm, QString::fromUtf8(c.link), name);
    // This stops the test on a mismatch, because the lines below read the upload.
    ASSERT_EQ(upload.has_value(), c.found) << c.link;
    if (!upload) continue;
    EXPECT_EQ(upload->name, QString::fromUtf8(c.display)) << c.link;
    EXPECT_EQ(upload->extension, QString::fromUtf8(c.extension)) << c.link;
    EXPECT_EQ(upload->kind, c.kind) << c.link;
    EXPECT_EQ(upload->label(), QString::fromUtf8(c.label)) << c.link;
    EXPECT_FALSE(upload->thumbnail);
  }
}

// The picture is linked three times, by relative address, by absolute address and in the preview,
// and gives one upload. The order is that of first mention, and the link to another host is left
// out.
TEST(Upload, ExtractKeepsOneUploadPerAddressWithPhotoDetails) {
  const std::string html =
      "<p><a href=\"/user_uploads/2/ab/Xy_1/cat.png\">cat.png</a> and "
      "<a href=\"https://chat.example.org/user_uploads/2/ab/Xy_1/cat.png\">again</a> "
      "<a href=\"/user_uploads/2/cd/Zz_9/notes.pdf\">notes.pdf</a> <a href=\"https://example.com/x.pdf\">x</a></p>"
      "<div class=\"message_inline_image\"><a href=\"/user_uploads/2/ab/Xy_1/cat.png\">"
      "<img data-original-dimensions=\"0x300\" "
      "src=\"/user_uploads/thumbnail/2/ab/Xy_1/cat.png/840x560.webp\"></a></div>"
      "<div class=\"message_inline_image\"><a href=\"/user_uploads/2/ef/Q_1/dog.jpg\">"
      "<img data-original-dimensions=\"400x200\" "
      "src=\"/user_uploads/thumbnail/2/ab/Xy_1/cat.png/840x560.webp\"></a></div>"
      "<img src=\"/user_uploads/2/gh/R_2/bare.gif\" data-original-dimensions=\"30x10\">";
  const HtmlFragment fragment(html);
  const QList<Upload> uploads = Upload::extract(fragment, kRealm);
  ASSERT_EQ(uploads.size(), 4);
  EXPECT_EQ(uploads[0].name, QStringLiteral("cat.png"));
  // The thumbnail and dimensions stand only in the preview, so the later mention has to add its
  // details to the upload already found.
  EXPECT_EQ(uploads[0].thumbnail,
            QUrl(QStringLiteral("https://chat.example.org/user_uploads/thumbnail/2/ab/Xy_1/cat.png/840x560.webp")));
  EXPECT_FALSE(uploads[0].aspect);  // a width of 0 says nothing
  EXPECT_EQ(uploads[1].name, QStringLiteral("notes.pdf"));
  EXPECT_EQ(uploads[2].name, QStringLiteral("dog.jpg"));
  EXPECT_FALSE(uploads[2].thumbnail);  // another file's thumbnail
  // The fallback 0 makes a missing aspect fail the comparison, 400 / 200 being 2. The same pattern
  // is used in the tests below.
  EXPECT_DOUBLE_EQ(uploads[2].aspect.value_or(0), 2.0);
  EXPECT_EQ(uploads[3].name, QStringLiteral("bare.gif"));
  EXPECT_DOUBLE_EQ(uploads[3].aspect.value_or(0), 3.0);
}

// The aspect is width divided by height, and both must be plain digits above zero. Leading zeros
// are fine: "004x002" gives 2.
TEST(Upload, AspectFromDimensionsOfAnyLength) {
  struct Case {
    std::string dimensions;
    std::optional<double> aspect;
  };
  // The first case has numbers beyond 32 bits. The last width has 401 digits, more than a double
  // can hold (about 1.8e308), and must give no aspect rather than infinity.
  const Case cases[] = {
      {"12000000000x6000000000", 2.0},  // ten and more digits
      {"1920x1080", 1920.0 / 1080.0},
      {"004x002", 2.0},
      {"0x300", std::nullopt},
      {"400x0", std::nullopt},
      {"x300", std::nullopt},
      {"400x", std::nullopt},
      {"-4x2", std::nullopt},
      {"4.5x2", std::nullopt},
      {"4 x2", std::nullopt},
      {"1" + std::string(400, '0') + "x1", std::nullopt},  // beyond any number we can hold
  };
  for (const Case& c : cases) {
    const std::string html =
        "<img src=\"/user_uploads/2/gh/R_2/bare.gif\" data-original-dimensions=\"" + c.dimensions + "\">";
    const QList<Upload> uploads = Upload::extract(HtmlFragment(html), kRealm);
    // Unusable dimensions cost the aspect, not the upload itself.
    ASSERT_EQ(uploads.size(), 1) << c.dimensions;
    if (c.aspect)
      EXPECT_DOUBLE_EQ(uploads[0].aspect.value_or(0), *c.aspect) << c.dimensions;
    else
      EXPECT_FALSE(uploads[0].aspect) << c.dimensions;
  }
}

// The try block covers the whole body, so an unexpected exception is reported with its
// description.
TEST(Upload, FetchUsesTheThumbnailAndFallsBackToTheFile) try {
  FakeSession fake;
  Upload photo = *Upload::parse(kRealm, kBase + QStringLiteral("cat.png"));
  photo.thumbnail =
      QUrl(QStringLiteral("https://chat.example.org/user_uploads/thumbnail/2/ab/Xy_1/cat.png/840x560.webp"));
  // Only the whole file is stored. The fake transport throws FileIssue::missing for an address it
  // does not have, which is how the thumbnail fails at first.
  fake.files->files[photo.uri.toString()] = FileResult{kPng, QStringLiteral("image/png")};

  // The thumbnail answers 404 (not stored): the whole file comes instead.
  FileResult got;
  try {
    got = runTask(photo.fetch(*fake.session, std::make_shared<Transfer>(), true));
  } catch (...) {
    FAIL() << describe(std::current_exception());
  }
  EXPECT_EQ(got.bytes, kPng);
  // Two downloads in this order: the thumbnail with its own limit, then the file with the limit
  // for photos.
  EXPECT_EQ(fake.files->limits, (std::vector<qint64>{kThumbnailLimit, kPhotoLimit}));

  // A stored thumbnail is used.
  fake.files->files[photo.thumbnail->toString()] = FileResult{kWebp, QStringLiteral("image/webp")};
  got = runTask(photo.fetch(*fake.session, std::make_shared<Transfer>(), true));
  EXPECT_EQ(got.bytes, kWebp);

  // A thumbnail whose bytes are not what its name says falls back too.
  fake.files->files[photo.thumbnail->toString()] = FileResult{kPng, QStringLiteral("image/png")};
  got = runTask(photo.fetch(*fake.session, std::make_shared<Transfer>(), true));
  EXPECT_EQ(got.bytes, kPng);

  // Bytes that do not match the file's extension fail.
  fake.files->files[photo.uri.toString()] = FileResult{kWebp, QString()};
  EXPECT_EQ(thrownBy<FileIssue>(photo.fetch(*fake.session, std::make_shared<Transfer>())), FileIssue::invalid);

  // No file is stored for this address, so a download would end in FileIssue::missing. Getting
  // unsupported instead shows that the kind of file decides.
  const Upload other = *Upload::parse(kRealm, kBase + QStringLiteral("setup.exe"));
  EXPECT_EQ(thrownBy<FileIssue>(other.fetch(*fake.session, std::make_shared<Transfer>())), FileIssue::unsupported);

  const Upload pdf = *Upload::parse(kRealm, kBase + QStringLiteral("a.pdf"));
  fake.files->files[pdf.uri.toString()] = FileResult{"%PDF-1.6 x", QStringLiteral("application/pdf")};
  // The limits of the earlier downloads are dropped, so that the list below holds the PDF's alone.
  fake.files->limits.clear();
  // A thumbnail is asked for, but a PDF has none here: a single download follows, with the PDF
  // limit.
  runTask(pdf.fetch(*fake.session, std::make_shared<Transfer>(), true));
  EXPECT_EQ(fake.files->limits, (std::vector<qint64>{kPdfLimit}));
} catch (...) {
  FAIL() << describe(std::current_exception());
}

// Success gives the upload as the message describes it now, with details the old link lacked. An
// upload that can no longer be confirmed ends as missing, whatever the reason, while a fault such
// as Fault::rate passes through unchanged, so the caller can tell "gone" from "not now".
TEST(Upload, Revalidate) {
  FakeSession fake;
  const Upload wanted = *Upload::parse(kRealm, kBase + QStringLiteral("cat.png"));
  auto message = [](qint64 id, const char* content, const char* type = "text/html") {
    return nlohmann::json{{"result", "success"},
                          {"message", {{"id", id}, {"content", content}, {"content_type", type}}}};
  };
  const char* html =
      "<p><a href=\"/user_uploads/2/ab/Xy_1/cat.png\">cat.png</a></p><div class=\"message_inline_image\">"
      "<a href=\"/user_uploads/2/ab/Xy_1/cat.png\"><img data-original-dimensions=\"4x3\" "
      "src=\"/user_uploads/thumbnail/2/ab/Xy_1/cat.png/840x560.webp\"></a></div>";
  fake.api->answers[QStringLiteral("messages/7")] = message(7, html);
  fake.api->answers[QStringLiteral("messages/8")] = message(8, "<p>removed</p>");
  // The answer carries id 10 for a request about message 9. The link is in it, but it is the wrong
  // message, so it confirms nothing.
  fake.api->answers[QStringLiteral("messages/9")] = message(10, html);
  // The link stands in Markdown source here, not in HTML, and is not accepted as proof.
  fake.api->answers[QStringLiteral("messages/11")] =
      message(11, "[cat](/user_uploads/2/ab/Xy_1/cat.png)", "text/x-markdown");
  fake.api->answers[QStringLiteral("messages/12")] = Fault::rate;

  const Upload current = runTask(revalidate(*fake.session, 7, wanted, std::make_shared<Transfer>()));
  EXPECT_EQ(current.uri, wanted.uri);
  // wanted came from a bare link without dimensions; the 4 by 3 comes from the message just
  // fetched.
  EXPECT_DOUBLE_EQ(current.aspect.value_or(0), 4.0 / 3.0);
  EXPECT_TRUE(current.thumbnail);
  // The last request in the gate's log is the one revalidate() sent, as runTask() has already
  // finished it.
  const QUrl& request = fake.gate.log().back().address;
  EXPECT_EQ(request.path(), QStringLiteral("/api/v1/messages/7"));
  EXPECT_EQ(request.query(), QStringLiteral("apply_markdown=true&allow_empty_topic_name=true"));

  struct Case {
    qint64 id;
    std::optional<FileIssue> issue;
  };
  // Message 404 has no entry in the table, so fakeAnswer() throws Fault::rejected, which has to
  // come out as a missing file.
  for (const Case& c : {Case{8, FileIssue::missing}, Case{9, FileIssue::missing}, Case{11, FileIssue::missing},
                        Case{404, FileIssue::missing} /* rejected */, Case{0, FileIssue::missing}}) {
    EXPECT_EQ(thrownBy<FileIssue>(revalidate(*fake.session, c.id, wanted, std::make_shared<Transfer>())), c.issue)
        << c.id;
  }
  EXPECT_EQ(thrownBy<Fault>(revalidate(*fake.session, 12, wanted, std::make_shared<Transfer>())), Fault::rate);

  auto cancelled = std::make_shared<Transfer>();
  cancelled->cancel();
  EXPECT_EQ(thrownBy<FileIssue>(revalidate(*fake.session, 7, wanted, cancelled)), FileIssue::cancelled);

  // Cancelled while the request runs.
  auto late = std::make_shared<Transfer>();
  // A QCoro task starts running when it is called and stops at its first wait. The gate pauses for
  // a millisecond before answering, so cancel() comes while the request is under way.
  auto task = revalidate(*fake.session, 7, wanted, late);
  late->cancel();
  EXPECT_EQ(thrownBy<FileIssue>(std::move(task)), FileIssue::cancelled);

  // Message 7 would still be answered, but the session is no longer signed in, and the upload
  // counts as missing.
  fake.session->clear();
  EXPECT_EQ(thrownBy<FileIssue>(revalidate(*fake.session, 7, wanted, std::make_shared<Transfer>())),
            FileIssue::missing);
}

// Work may be cancelled before it has installed its abort action. The action then runs at once
// when it is installed, or the work would carry on unaware; a second cancel() must not run it
// again.
TEST(Transfer, CancelBeforeAbortRunsTheActionWhenInstalled) {
  Transfer transfer;
  transfer.cancel();
  EXPECT_TRUE(transfer.cancelled());
  int runs = 0;
  transfer.setAbort([&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
  transfer.cancel();
  EXPECT_EQ(runs, 1);
}
