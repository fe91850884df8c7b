// Files made by real producers (an office suite, a PDF library, an
// encrypting PDF tool, an image tool) uploaded to the test chat server over
// real TLS and opened the way a tap on their tile opens them: revalidate,
// download, then the Linux host's PDF renderer, the reader worker or the
// image decoder. Runs inside tests/tools/netns-run.
//
// The test server shows message text as it was sent, with no links, so the
// one-message read that revalidation makes is answered with the server's own
// answer whose content carries the file's link, as a real server renders it.
#include "support.h"

#include "core/direct_transport.h"
#include "core/live_chats.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "engine/messenger.h"
#include "image_queue.h"
#include "linux/pdf_preview.h"
#include "preview_page.h"
#include "thumbnail.h"
#include "upload_tile.h"
#include "word_model.h"
#include "workbook_model.h"

#include "chat_server.h"
#include "run_task.h"

#include "server_session.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace pellix::screens {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using pellix::testing::runTask;
using screens::testing::fixture;
using screens::testing::Host;
using screens::testing::spinFor;
using screens::testing::spinUntil;

// One text serves both limits: it is expected for a picture with too many pixels or too wide a
// side, and for one with too many bytes.
const QString kLarge16 = QStringLiteral("Превышен лимит просмотра (16 МиБ) или разрешения изображения");
const QString kUnreadable = QStringLiteral("Не удалось прочитать файл. Проверьте формат документа.");

// The files are made once for the whole suite. Each test gets its own live data, PDF channel and
// navigator on top of the signed-in session of the base class.
class RealFiles : public pellix::testing::SignedInServer {
 protected:
  static void SetUpTestSuite() {
    files = new QTemporaryDir(QDir::temp().filePath(QStringLiteral("pellix-real-files-XXXXXX")));
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedChannels);
    make.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PELLIX_REAL_FILES_SCRIPT), files->path()});
    // A script that runs past 150 seconds, crashes or exits with an error leaves this false. SetUp
    // then fails each test with a clear message instead of letting it look for files that are not
    // there.
    made = make.waitForFinished(150'000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
    SignedInServer::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    SignedInServer::TearDownTestSuite();
    // Deleting the object also removes the directory and the files in it.
    delete files;
    files = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(made) << "the files could not be made (see make-real-files.py)";
    SignedInServer::SetUp();
    // Never started: the preview needs its session, and the live data's
    // changes are covered by the page's own tests.
    hub = std::make_unique<LiveChats>(*session, nullptr);
    // The renderer is installed on the bus's host side, while the pages talk to its app side
    // through the context below, as the two halves of the application do.
    pdf = host::installPdfPreview(bus.host(), QStringLiteral(PELLIX_PDF_RENDERER));
    context.navigator = &host.navigator;
    context.messenger = &bus.app();
    context.reader.program = QStringLiteral(PELLIX_READER);
  }
  void TearDown() override {
    // The order matters: the pages go first and get 50 ms of event loop to be deleted, then the
    // live data their tiles point to, and last the session which that refers to.
    host.navigator.closeAll();
    spinFor(50);
    hub.reset();
    SignedInServer::TearDown();
  }

  static QString path(const QString& name) {
    // A file made by the script wins over a checked-in fixture of the same name.
    return QFileInfo::exists(files->filePath(name)) ? files->filePath(name)
                                                    : QStringLiteral(PELLIX_FILE_FIXTURES "/") + name;
  }

  // Uploads a file, posts a message that links it and gives a tile for it.
  // `linked` false: the message's content never links the file.
  std::unique_ptr<UploadTile> post(const QString& file, bool linked = true, QString name = {}) {
    // By default the upload has the file's own name, which also decides the kind of preview.
    if (name.isEmpty()) name = QFileInfo(file).fileName();
    PickedFile picked{name, file, QFileInfo(file).size()};
    const json sent = runTask(session->upload(picked, std::make_shared<Transfer>()), 60s);
    const QString uri = QString::fromStdString(sent.at("uri").get<std::string>());

    ApiCall message;
    message.form = Form{{QStringLiteral("type"), QStringLiteral("stream")},
                        {QStringLiteral("to"), QStringLiteral("1")},
                        {QStringLiteral("topic"), QStringLiteral("Файлы")},
                        {QStringLiteral("content"), QStringLiteral("[%1](%2)").arg(name, uri)}};
    const qint64 id = runTask(session->api(QStringLiteral("messages"), std::move(message))).at("id").get<qint64>();
    if (linked) {
      // The real answer is fetched before the switch is added and only its content is replaced, so
      // the other fields stay as the server gave them.
      json answer = runTask(session->api(QStringLiteral("messages/%1").arg(id)));
      answer["message"]["content"] =
          QStringLiteral("<p><a href=\"%1\">%2</a></p>").arg(uri, name.toHtmlEscaped()).toStdString();
      // From here on, reading this one message returns the prepared answer. The id in the path
      // keeps other messages untouched.
      server->addSwitch(
          {{"method", "GET"}, {"path", "/api/v1/messages/" + std::to_string(id)}, {"body", answer.dump()}});
    }
    auto upload = Upload::parse(origin, uri, name);
    // An ASSERT cannot be used in a function that returns a value, so a link that does not parse
    // is reported here and the tile gets an empty upload.
    EXPECT_TRUE(upload) << uri.toStdString();
    // The tile receives plain pointers to the live data, which the fixture owns and which must
    // outlive it.
    return std::make_unique<UploadTile>(upload.value_or(Upload{}), hub.get(), nullptr, id, context);
  }

  // Opens the tile's preview as a tap does and waits for it to settle.
  PreviewPage* open(const UploadTile& tile) {
    // Held weakly, because the page could be deleted while the event loop runs; the caller then
    // gets null.
    QPointer<PreviewPage> page = tile.makePreview();
    host.push(page);
    settle(page);
    return page;
  }
  static bool settle(const QPointer<PreviewPage>& page) {
    // A page that has gone counts as settled here, so callers that need it must check the pointer.
    // The long limit leaves room for the transfer and the reader or renderer process.
    return spinUntil([&] { return !page || page->mode() != PreviewPage::Mode::Stage; }, 60'000);
  }
  size_t downloads(const QString& pattern) const {
    const QRegularExpression match(pattern);
    size_t n = 0;
    // Counts requests received, not downloads completed. The pattern may match anywhere in the
    // path, so callers end it with $ to pin the file name.
    for (const auto& r : server->requests()) n += r.method == QLatin1String("GET") && match.match(r.path).hasMatch();
    return n;
  }

  // Static, since the suite's setup fills them before any test object exists.
  static inline QTemporaryDir* files = nullptr;
  static inline bool made = false;
  std::unique_ptr<LiveChats> hub;
  engine::MessageBus bus;
  std::unique_ptr<engine::MethodChannel> pdf;
  PreviewContext context;
  Host host;
};

struct Case {
  const char* file;
  PreviewPage::Mode mode;
  QString issue;  // the issue text, for Mode::Issue
  std::function<void(PreviewPage&)> check;
};

void sheetOf(PreviewPage& p, QStringList names, QString a2, QString totals) {
  // A failed ASSERT returns from this helper alone; that is enough to keep the lines below from
  // using a null workbook.
  ASSERT_NE(p.workbook(), nullptr);
  EXPECT_EQ(p.workbook()->sheetNames(), names);
  // Row and column count from 0, so (1, 0) is cell A2, and (0, 1) on the second sheet is B1.
  EXPECT_EQ(p.workbook()->cellText(1, 0), a2);
  p.workbook()->select(1);
  EXPECT_EQ(p.workbook()->cellText(0, 1), totals) << "the stored result of the formula";
}

QStringList texts(const WordModel& model) {
  QStringList out;
  for (int i = 0; i < model.rowCount(); ++i) {
    const QModelIndex index = model.index(i);
    const QString kind = model.data(index, WordModel::KindRole).toString();
    // A table row becomes its cells joined by a bar, as in "Аренда|1200|Анна". Other blocks become
    // the kind, a colon and the text, so one string comparison covers both.
    out << (kind == QStringLiteral("row") ? model.data(index, WordModel::CellsRole).toStringList().join(u'|')
                                          : kind + u':' + model.data(index, WordModel::TextRole).toString());
  }
  return out;
}

TEST_F(RealFiles, EachFileEndsInItsViewOrItsIssue) {
  // Several limits are tested from both sides: 300 and 301 pages, 20,000 and 20,001 pixels of
  // width, 8000 x 4000 and 8000 x 4001, and 16 MiB and just over. Pictures that pass are reduced
  // to 4096 on the longer side: 20000 x 1600 gives 1600 * 4096 / 20000 = 327.68, so 328.
  const std::vector<Case> cases = {
      {"report.docx",
       PreviewPage::Mode::Document,
       {},
       [](PreviewPage& p) {
         ASSERT_NE(p.document(), nullptr);
         EXPECT_FALSE(p.document()->doc());
         const QStringList blocks = texts(*p.document());
         // value(0) gives an empty string when there are no blocks, so an empty document fails the
         // comparison instead of crashing.
         EXPECT_EQ(blocks.value(0), QStringLiteral("heading:Отчёт о встрече")) << blocks.join(u'\n').toStdString();
         EXPECT_TRUE(blocks.contains(QStringLiteral("Аренда|1200|Анна"))) << blocks.join(u'\n').toStdString();
       }},
      {"report.doc",
       PreviewPage::Mode::Document,
       {},
       [](PreviewPage& p) {
         ASSERT_NE(p.document(), nullptr);
         EXPECT_TRUE(p.document()->doc());
         // Looks for the sentence in the joined text, without fixing which block or kind holds it.
         EXPECT_TRUE(texts(*p.document()).join(u'\n').contains(QStringLiteral("Обсудили бюджет")));
       }},
      {"budget.xlsx",
       PreviewPage::Mode::Workbook,
       {},
       [](PreviewPage& p) {
         sheetOf(p, {QStringLiteral("Бюджет"), QStringLiteral("Итоги")}, QStringLiteral("Аренда"),
                 QStringLiteral("1500"));
       }},
      {"budget.xls",
       PreviewPage::Mode::Workbook,
       {},
       [](PreviewPage& p) {
         sheetOf(p, {QStringLiteral("Бюджет"), QStringLiteral("Итоги")}, QStringLiteral("Аренда"),
                 QStringLiteral("1500"));
       }},
      {"budget.pdf",
       PreviewPage::Mode::Viewer,
       {},
       [](PreviewPage& p) { EXPECT_EQ(p.pageText(), QStringLiteral("1 / 2")); }},
      {"pages-1.pdf",
       PreviewPage::Mode::Viewer,
       {},
       [](PreviewPage& p) {
         EXPECT_EQ(p.pageText(), QStringLiteral("1 / 1"));
         EXPECT_FALSE(p.canBack());
         EXPECT_FALSE(p.canNext());
         // An A4 page: 1,800 pixels high from the host, within the 2,200 of the page decode.
         EXPECT_EQ(p.image().height(), 1800);
       }},
      {"pages-300.pdf",
       PreviewPage::Mode::Viewer,
       {},
       [](PreviewPage& p) { EXPECT_EQ(p.pageText(), QStringLiteral("1 / 300")); }},
      {"pages-301.pdf", PreviewPage::Mode::Issue, QStringLiteral("Документ слишком сложный для предпросмотра"), {}},
      {"locked.pdf", PreviewPage::Mode::Issue, QStringLiteral("Документ защищён паролем"), {}},
      {"locked.docx", PreviewPage::Mode::Issue, QStringLiteral("Документ защищён паролем"), {}},
      {"locked.xlsx", PreviewPage::Mode::Issue, QStringLiteral("Документ защищён паролем"), {}},
      {"wide-20000x1600.png",
       PreviewPage::Mode::Viewer,
       {},
       [](PreviewPage& p) { EXPECT_EQ(p.image().size(), QSize(4096, 328)); }},
      {"wide-20001x100.png", PreviewPage::Mode::Issue, kLarge16, {}},
      {"photo-8000x4000.jpg",
       PreviewPage::Mode::Viewer,
       {},
       [](PreviewPage& p) { EXPECT_EQ(p.image().size(), QSize(4096, 2048)); }},
      {"photo-8000x4001.jpg", PreviewPage::Mode::Issue, kLarge16, {}},
      {"full-16mib.png",
       PreviewPage::Mode::Viewer,
       {},
       [](PreviewPage& p) {
         // Both sides are below 4096, so the picture keeps its size even though the file is as
         // large as is allowed.
         EXPECT_EQ(p.image().size(), QSize(2300, 2300));
         EXPECT_EQ(p.subtitle(), QStringLiteral("PNG  ·  16.0 МиБ"));
       }},
      {"over-16mib.png", PreviewPage::Mode::Issue, kLarge16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto tile = post(path(QString::fromUtf8(c.file)));
    QPointer<PreviewPage> page = open(*tile);
    ASSERT_TRUE(page);
    // On a mismatch the page's issue text is printed, which tells why a file that should open did
    // not.
    ASSERT_EQ(page->mode(), c.mode) << page->issue().toStdString();
    if (!c.issue.isEmpty()) {
      EXPECT_EQ(page->issue(), c.issue);
    }
    // Cases that end in an issue have no check, and calling an empty std::function would throw.
    if (c.check) c.check(*page);
    // The page is closed and given time to go before its tile is destroyed at the end of the
    // round.
    host.navigator.closeAll();
    spinFor(20);
  }
}

TEST_F(RealFiles, PdfPagesComeFromTheKeptDownload) {
  auto tile = post(path(QStringLiteral("pages-3.pdf")));
  QPointer<PreviewPage> page = open(*tile);
  ASSERT_EQ(page->mode(), PreviewPage::Mode::Viewer) << page->issue().toStdString();
  EXPECT_EQ(page->pageText(), QStringLiteral("1 / 3"));
  // A QImage copy shares its pixels but stays unchanged when the page shows another picture, so it
  // can be compared later.
  const QImage first = page->image();
  page->next();
  // Had this call been queued or counted, the page would settle on "3 / 3" instead of "2 / 3".
  page->next();  // ignored while the page renders
  ASSERT_TRUE(settle(page));
  EXPECT_EQ(page->pageText(), QStringLiteral("2 / 3"));
  EXPECT_NE(page->image(), first);
  page->next();
  ASSERT_TRUE(settle(page));
  EXPECT_EQ(page->pageText(), QStringLiteral("3 / 3"));
  EXPECT_FALSE(page->canNext());
  // Three pages were shown, yet the server saw a single request for the file.
  EXPECT_EQ(downloads(QStringLiteral("/pages-3\\.pdf$")), 1u);
}

TEST_F(RealFiles, DamagedOrUnlinkedFilesSayWhy) {
  // A producer's file cut in half still starts like its kind.
  QTemporaryDir cut;
  for (const char* name : {"budget.pdf", "report.docx"}) {
    SCOPED_TRACE(name);
    const QByteArray whole = fixture(path(QString::fromUtf8(name)));
    QFile half(cut.filePath(QString::fromUtf8(name)));
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write(whole.left(whole.size() / 2));
    // Closing writes out the buffered bytes. The upload takes the size and the content from the
    // path, so both must be complete by then.
    half.close();
    auto tile = post(half.fileName());
    QPointer<PreviewPage> page = open(*tile);
    ASSERT_EQ(page->mode(), PreviewPage::Mode::Issue);
    EXPECT_EQ(page->issue(), kUnreadable);
    EXPECT_TRUE(page->retryable());
    host.navigator.closeAll();
    spinFor(20);
  }

  // The server's own answer: the message does not link the file (any more).
  auto tile = post(path(QStringLiteral("pages-1.pdf")), false);
  QPointer<PreviewPage> page = open(*tile);
  ASSERT_EQ(page->mode(), PreviewPage::Mode::Issue);
  EXPECT_EQ(page->issue(), QStringLiteral("Вложение удалено или доступ к нему закрыт"));
  // The zero shows that the page stopped at the access check and did not go on to the download.
  EXPECT_EQ(downloads(QStringLiteral("/pages-1\\.pdf$")), 0u) << "nothing is downloaded for a missing file";
}

TEST_F(RealFiles, DownloadsTheServerRefusesSayWhy) {
  struct Refusal {
    const char* what;
    json answer;
    QString text;
  };
  const std::vector<Refusal> refusals = {
      // A realm that keeps its files in outside storage.
      {"redirect",
       {{"status", 302}, {"headers", {{"Location", "https://files.example.net/report.docx"}}}},
       QStringLiteral("Сервер перенаправляет файл во внешнее хранилище")},
      {"server error",
       {{"status", 503}, {"body", R"({"result":"error","msg":"Service unavailable"})"}},
       QStringLiteral("Не удалось получить файл. Проверьте подключение к Zulip.")},
  };
  // The refusal is added after the upload and before the tile is opened, so the preview's download
  // is what meets it.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    auto tile = post(path(QStringLiteral("report.docx")));
    json refusal = r.answer;
    refusal["method"] = "GET";
    refusal["path"] = "/user_uploads/.*/report\\.docx";
    // Used up by one request, so the retry below gets the real file from the server.
    refusal["times"] = 1;
    server->addSwitch(refusal);
    QPointer<PreviewPage> page = open(*tile);
    ASSERT_EQ(page->mode(), PreviewPage::Mode::Issue);
    EXPECT_EQ(page->issue(), r.text);
    // The server answers again: "Повторить" shows the document.
    page->retry();
    ASSERT_TRUE(settle(page));
    EXPECT_EQ(page->mode(), PreviewPage::Mode::Document) << page->issue().toStdString();
    host.navigator.closeAll();
    spinFor(20);
  }
}

TEST_F(RealFiles, ThumbnailsDownloadThreeAtATime) {
  std::vector<std::unique_ptr<UploadTile>> tiles;
  // Twice as many tiles as may download at once, so that half of them have to wait.
  for (int n = 1; n <= 6; ++n) tiles.push_back(post(path(QStringLiteral("thumb-%1.png").arg(n))));
  // A slow server: every thumbnail's download waits five seconds.
  const QByteArray png = fixture(path(QStringLiteral("thumb-1.png")));
  // The pattern covers all six names and gives each of them the first picture, which is why the
  // fifth is later checked against that picture's size.
  server->addSwitch({{"method", "GET"},
                     {"path", "/user_uploads/.*/thumb-\\d\\.png"},
                     {"delay", 5},
                     {"content_type", "image/png"},
                     {"body_b64", png.toBase64().toStdString()}});
  const QString any = QStringLiteral("/thumb-\\d\\.png$");

  std::vector<std::unique_ptr<Thumbnail>> thumbs;
  for (const auto& tile : tiles) {
    thumbs.push_back(std::make_unique<Thumbnail>(tile->thumbnailLoader(), tile->upload().aspect));
    thumbs.back()->start();
  }
  ASSERT_TRUE(spinUntil([&] { return downloads(any) == 3; }, 10'000));
  // Three requests alone could just mean that the fourth is late. The extra 300 ms give it the
  // time to show up if the limit did not hold.
  spinFor(300);
  EXPECT_EQ(downloads(any), 3u);
  EXPECT_EQ(ImageQueue::images().running(), 3);
  EXPECT_EQ(ImageQueue::images().waiting(), 3);

  // The first tile scrolls away: its download is aborted and the fourth
  // starts while the other two still wait for the server.
  thumbs[0].reset();
  // The wait is shorter than the server's five-second delay, so the fourth request must come from
  // the slot that was freed, not from a finished download. The two checks below confirm that the
  // others are still loading.
  ASSERT_TRUE(spinUntil([&] { return downloads(any) == 4; }, 4'000));
  EXPECT_FALSE(thumbs[1]->ready());
  EXPECT_FALSE(thumbs[2]->ready());
  EXPECT_EQ(downloads(QStringLiteral("/thumb-4\\.png$")), 1u);

  // The last one goes while it waits: it is never downloaded.
  thumbs[5].reset();
  ASSERT_TRUE(spinUntil([&] { return thumbs[1]->ready() && thumbs[2]->ready(); }, 15'000));
  // The fourth started later and the fifth only when a slot came free, so they need a further
  // round of the server's delay.
  ASSERT_TRUE(spinUntil([&] { return thumbs[3]->ready() && thumbs[4]->ready(); }, 15'000));
  EXPECT_EQ(thumbs[4]->image().size(), QSize(64, 48));
  EXPECT_EQ(downloads(QStringLiteral("/thumb-6\\.png$")), 0u);
  // Files 1 to 5, one request each: the aborted first one still counts, as the server had received
  // it.
  EXPECT_EQ(downloads(any), 5u);
  // The queue is reached through a shared accessor, so the aborted and the dropped entry must both
  // have given up their places; one left behind would hold back later pictures.
  EXPECT_EQ(ImageQueue::images().running(), 0);
  EXPECT_EQ(ImageQueue::images().waiting(), 0);
}

}  // namespace
}  // namespace pellix::screens
