// The preview page's views offscreen: a photo in the viewer, a docx and an
// xlsx parsed by the real reader worker, and an issue. Screenshots land in
// the build folder for a person to look at.
#include "support.h"

#include "app_appearance.h"
#include "documents/read_office.h"
#include "preview_page.h"
#include "document_page.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "preview_routes.h"
#include "upload_tile.h"
#include "word_model.h"
#include "linux/pdf_preview.h"

#include "harness/window.h"
#include "harness/items.h"
#include "harness/pictures.h"

#include <QDir>
#include <QFontDatabase>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace pellix::screens {
namespace {

using namespace pellix::screens::testing;

using namespace testing;

// The scripted source with office files parsed by the real worker.
class WorkerSource : public FakeSource {
 public:
  using FakeSource::FakeSource;
  // Replaces the script's `read` answer, which these tests leave unset. The path of the reader
  // program is fixed at build time by PELLIX_READER.
  QCoro::Task<Office> read(QByteArray bytes, FileKind kind, std::shared_ptr<Transfer> transfer) override {
    ReaderSetup setup;
    setup.program = QStringLiteral(PELLIX_READER);
    return readOffice(std::move(bytes), kind, std::move(transfer), setup);
  }
};

// Both required properties are set through setInitialProperties() before the load; without them
// QML does not create the window. The colours are bound to `look`, so a theme chosen in a test
// shows without a reload.
const char* kRoot = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens
ApplicationWindow {
    required property Navigator nav
    required property AppAppearance look
    width: 900
    height: 640
    color: look.surface
    Material.theme: look.dark ? Material.Dark : Material.Light
    RouteHost { anchors.fill: parent; navigator: nav; appearance: look }
}
)";

// One window, navigator and appearance serve all tests of the suite. A test therefore starts from
// whatever the one before left behind, and TearDown() takes the pages back to home.
class PreviewViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The style must be chosen before any QML that imports Qt Quick Controls is loaded; later
    // calls have no effect.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // An INI file in the temporary folder, so the user's own settings are not touched.
    settings = new QSettings(QDir::temp().filePath(QStringLiteral("pellix-preview-ui.ini")), QSettings::IniFormat);
    look = new AppAppearance(*settings);
    // The icon font may be absent on the machine; the appearance then keeps what it has.
    if (const QString icons = pellix::screens::testing::iconFont(); !icons.isEmpty()) look->setIconFont(icons);
    nav = new Navigator();
    // A bare home page beneath the previews.
    home = new QTemporaryDir();
    // The home route takes a URL, so its QML is written to a real file. The temporary folder must
    // live as long as the route may load it, hence its deletion at the very end of the teardown.
    QFile page(home->filePath(QStringLiteral("Home.qml")));
    page.open(QIODevice::WriteOnly);
    page.write(
        "import QtQuick\nItem { property var route; property var model; property var appearance; "
        "property var navigator }\n");
    // Closing flushes the text to disk before the engine reads the file.
    page.close();
    nav->define(QStringLiteral("home"), QUrl::fromLocalFile(page.fileName()));
    definePreviewRoutes(*nav);
    nav->setHome(QStringLiteral("home"), new RouteModel());
    qml = new QQmlApplicationEngine();
    qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Must come before loadData(), which creates the root object at once.
    qml->setInitialProperties(
        {{QStringLiteral("nav"), QVariant::fromValue(nav)}, {QStringLiteral("look"), QVariant::fromValue(look)}});
    qml->loadData(kRoot);
  }
  // Tears down in order of use: pages first, then the engine, whose bindings refer to `nav` and
  // `look`, then those two, and `settings` after `look`, which was built on it.
  static void TearDownTestSuite() {
    nav->closeAll();
    QCoreApplication::processEvents();
    delete qml;
    // Outside a running event loop processEvents() does not carry out deleteLater(), so those
    // deletions are sent by hand while `nav` still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete nav;
    delete look;
    delete settings;
    delete home;
  }
  void TearDown() override {
    nav->closeAll();
    // Gives the closed pages time to leave the scene and the pushed() coroutines time to resume
    // before the next test.
    spinFor(50);
  }

  // Null when the root QML failed to load. shown() checks this, so it has to run before find() or
  // shot(), which use the window directly.
  QQuickWindow* window() const {
    const auto roots = qml->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  // Starts from the parent of the content item if there is one, so that items lying beside the
  // content are found too, and otherwise from the content item itself.
  QQuickItem* find(const QString& name) const {
    QQuickItem* top =
        window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem();
    return findItem(top, name);
  }
  // Null after the timeout, so callers assert on it. The result of spinUntil() is not needed,
  // since `found` already tells. The long default leaves room for work done in another process,
  // such as reading an office file.
  QQuickItem* waitFor(const char* name, int ms = 15000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(QLatin1String(name))) != nullptr; }, ms);
    return found;
  }
  // The window stays visible from one test to the next, so only the first call shows it and waits.
  // Screenshots and mouse clicks need an exposed window.
  void shown() {
    ASSERT_NE(window(), nullptr);
    if (!window()->isVisible()) {
      window()->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }
  }
  void shot(const QString& name) {
    // Lets animations and late layout settle, so that the picture shows the final state.
    spinFor(200);
    saveShot(window(), QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png");
  }
  // Opens a page whose revalidation and download succeed at once with the given bytes, leaving
  // only parsing and display to run for real. The script has no `render` answer, so this does not
  // serve for PDFs; those use HostSource.
  PreviewPage* open(const QString& name, QByteArray bytes) {
    auto script = std::make_shared<Script>();
    script->revalidate = uploadOf(name);
    script->fetch = FileResult{std::move(bytes), {}};
    auto* page = new PreviewPage(uploadOf(name), std::make_unique<WorkerSource>(script), 9);
    // Pushing is what starts the page. The push's task ends only when the page closes, so it is
    // left to a coroutine of its own instead of being waited for here.
    pushed(nav->push(kPreviewRoute, page));
    return page;
  }
  static QCoro::Task<> pushed(QCoro::Task<std::optional<QVariant>> task) { co_await std::move(task); }
  // A missing item gives an empty string, so a failed lookup shows up as a plain mismatch in the
  // test.
  static QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

  static inline QTemporaryDir* home = nullptr;
  static inline QSettings* settings = nullptr;
  static inline AppAppearance* look = nullptr;
  static inline Navigator* nav = nullptr;
  static inline QQmlApplicationEngine* qml = nullptr;
};

TEST_F(PreviewViews, PhotoInTheViewer) {
  shown();
  QPointer<PreviewPage> page =
      open(QStringLiteral("sample.jpg"), fixture(QStringLiteral(PELLIX_FILE_FIXTURES "/sample.jpg")));
  ASSERT_NE(waitFor("viewer-image"), nullptr);
  EXPECT_EQ(page->mode(), PreviewPage::Mode::Viewer);
  EXPECT_EQ(text(find(QStringLiteral("preview-title"))), QStringLiteral("sample.jpg"));
  // Only the format and the separator are compared; the rest of the line is left open.
  EXPECT_TRUE(text(find(QStringLiteral("preview-subtitle"))).startsWith(QStringLiteral("JPG  ·  ")));
  EXPECT_EQ(find(QStringLiteral("page-back")), nullptr);  // no page switch for a photo
  QQuickItem* zoomIn = find(QStringLiteral("zoom-in"));
  ASSERT_NE(zoomIn, nullptr);
  // Emits the signal directly, without a mouse event, so neither position nor overlap of the
  // button matters here.
  QMetaObject::invokeMethod(zoomIn, "clicked");
  // One step multiplies the scale by 1.25, starting from 1.
  EXPECT_DOUBLE_EQ(page->scale(), 1.25);
  shot(QStringLiteral("preview-photo"));
  QMetaObject::invokeMethod(find(QStringLiteral("zoom-fit")), "clicked");
  EXPECT_DOUBLE_EQ(page->scale(), 1);
  QMetaObject::invokeMethod(find(QStringLiteral("close-preview")), "clicked");
  // Depth 1 is the home page alone.
  ASSERT_TRUE(spinUntil([&] { return nav->depth() == 1; }));
}

TEST_F(PreviewViews, DocxAsBlocks) {
  shown();
  QPointer<PreviewPage> page =
      open(QStringLiteral("note.docx"), fixture(QStringLiteral(PELLIX_FILE_FIXTURES "/note.docx")));
  QQuickItem* list = waitFor("document");
  ASSERT_NE(list, nullptr) << page->issue().toStdString();
  EXPECT_GT(list->property("count").toInt(), 0);
  EXPECT_EQ(text(find(QStringLiteral("document-note"))),
            QStringLiteral("DOCX · Вёрстка может отличаться от оригинала"));
  // The first block shows its text as it is, from the rich text the model gives.
  const WordModel* model = page->document();
  ASSERT_NE(model, nullptr);
  const QString first = model->data(model->index(0), WordModel::TextRole).toString();
  ASSERT_FALSE(first.isEmpty());
  // Looks for an item by what it displays: its text document, reduced to plain text, must equal
  // the model's plain text. Markup shown literally, or an escaped character left undecoded, would
  // make the two differ.
  const QQuickItem* shownFirst = searchItem(list, [&](QQuickItem* i) {
    const auto* doc = i->property("textDocument").value<QQuickTextDocument*>();
    return doc && doc->textDocument()->toPlainText() == first;
  });
  EXPECT_NE(shownFirst, nullptr) << first.toStdString();
  shot(QStringLiteral("preview-docx"));
}

TEST_F(PreviewViews, XlsxAsAGridWithACellDialog) {
  shown();
  QPointer<PreviewPage> page =
      open(QStringLiteral("calc.xlsx"), fixture(QStringLiteral(PELLIX_DOCUMENT_FIXTURES "/calc.xlsx")));
  ASSERT_NE(waitFor("workbook"), nullptr) << page->issue().toStdString();
  EXPECT_EQ(text(find(QStringLiteral("workbook-note"))),
            QStringLiteral("Сохранённые значения · Формулы не пересчитываются"));
  EXPECT_NE(waitFor("sheet-0"), nullptr);
  QQuickItem* a1 = waitFor("cell-A1");
  ASSERT_NE(a1, nullptr);
  shot(QStringLiteral("preview-xlsx"));
  // Another sheet, then back: the chips switch the grid.
  QQuickItem* second = find(QStringLiteral("sheet-1"));
  ASSERT_NE(second, nullptr);
  // The signal is emitted directly and the selection is checked at once, with no wait between the
  // two.
  QMetaObject::invokeMethod(second, "clicked");
  EXPECT_EQ(page->workbook()->selected(), 1);
  QMetaObject::invokeMethod(find(QStringLiteral("sheet-0")), "clicked");
  EXPECT_EQ(page->workbook()->selected(), 0);
  // Looked up again because switching sheets may have rebuilt the cells, which would leave the old
  // pointer dangling.
  a1 = waitFor("cell-A1");
  ASSERT_NE(a1, nullptr);
  const QString content = text(a1);
  // The dialog is checked only if A1 has text to compare.
  if (!content.isEmpty()) {
    // A real click this time, sent to the centre of the cell in window coordinates, so it also
    // proves that nothing lies over the grid.
    const QPointF centre = a1->mapToScene(QPointF(a1->width() / 2, a1->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QQuickItem* dialogText = waitFor("cell-dialog-text", 3000);
    ASSERT_NE(dialogText, nullptr);
    EXPECT_EQ(text(dialogText), content);
    shot(QStringLiteral("preview-xlsx-cell"));
    QMetaObject::invokeMethod(find(QStringLiteral("cell-dialog-close")), "clicked");
  }
}

TEST_F(PreviewViews, IssueWithRetry) {
  shown();
  auto script = std::make_shared<Script>();
  // FileIssue is itself the thrown value. The script throws it at the first step, before any
  // download, so no file content is needed.
  script->revalidate = std::make_exception_ptr(FileIssue::missing);
  auto* page = new PreviewPage(uploadOf(QStringLiteral("gone.pdf")), std::make_unique<FakeSource>(script), 9);
  pushed(nav->push(kPreviewRoute, page));
  QQuickItem* issue = waitFor("preview-issue");
  ASSERT_NE(issue, nullptr);
  EXPECT_EQ(text(issue), QStringLiteral("Вложение удалено или доступ к нему закрыт"));
  QQuickItem* retry = find(QStringLiteral("retry"));
  ASSERT_NE(retry, nullptr);
  shot(QStringLiteral("preview-issue"));
  // The raised button's ground is drawn on the software renderer too: the
  // style draws it as a layer with a shadow effect, which that renderer leaves out.
  const QImage image = window()->grabWindow();
  // The grabbed image is in device pixels while mapToScene() gives logical ones. At a ratio of 2,
  // a button starting at x = 100 is sampled at 206 for at(3) and at 194 for at(-3).
  const qreal scale = window()->effectiveDevicePixelRatio();
  auto at = [&](qreal x) {
    const QPointF p = retry->mapToScene(QPointF(x, retry->height() / 2)) * scale;
    return image.pixelColor(p.toPoint());
  };
  // Three pixels inside the left edge against three outside, both at half height: equal colours
  // mean that only the label was drawn.
  EXPECT_NE(at(3), at(-3)) << "the retry button has no ground";
}

// The scripted source whose PDF pages the Linux host renders.
class HostSource : public WorkerSource {
 public:
  // Office files still go to the reader worker through the base class; only PDF pages take the
  // messenger. It is not owned, so its bus has to outlive each page that uses this source.
  HostSource(std::shared_ptr<Script> script, engine::Messenger* messenger)
      : WorkerSource(std::move(script)), _messenger(messenger) {}
  QCoro::Task<PageResult> render(QByteArray bytes, int index) override {
    return renderPage(_messenger, std::move(bytes), index);
  }

 private:
  engine::Messenger* _messenger;
};

// A photo worth zooming into: a gradient sky, a sun and hills.
QByteArray landscape() {
  QImage image(1600, 1000, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, 1000);
  sky.setColorAt(0, QColor(0x3a, 0x7b, 0xd5));
  sky.setColorAt(1, QColor(0xf7, 0xb7, 0x33));
  p.fillRect(image.rect(), sky);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0xff, 0xe0, 0x82));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(1150, 330), 140, 140);
  p.setBrush(QColor(0x2e, 0x7d, 0x32));
  // Centre and radii: the middle lies below the picture's lower edge, so only the crest shows.
  // This hill peaks at 1250 - 520 = 730, the next one at 1300 - 500 = 800, in a picture 1000 high.
  p.drawEllipse(QPointF(400, 1250), 900, 520);
  p.setBrush(QColor(0x1b, 0x5e, 0x20));
  p.drawEllipse(QPointF(1300, 1300), 800, 500);
  // Painting has to end before the image is encoded.
  p.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return out;
}

// Runs photo, PDF, workbook and document, then the list of issues, once in each theme. Each page
// is closed before the next opens: waitFor() searches the whole window by name, and an item left
// from the old page would satisfy it too early.
TEST_F(PreviewViews, EveryViewAndIssueInBothThemes) {
  shown();
  // The texts are UTF-8 literals, so they go through QString::fromUtf8(). `shot` names the picture
  // and also marks the case in a failure message.
  struct Issue {
    const char* shot;
    const char* file;
    FileIssue issue;
    const char* text;
  };
  // The files do not exist; only the name counts. "large" appears three times because the limit in
  // the text follows the kind of file: 16 MiB for the image, 50 for the PDF, 25 for the workbook.
  const std::vector<Issue> issues = {
      {"missing", "Смета.pdf", FileIssue::missing, "Вложение удалено или доступ к нему закрыт"},
      {"large-photo", "Панорама.png", FileIssue::large, "Превышен лимит просмотра (16 МиБ) или разрешения изображения"},
      {"large-pdf", "Смета.pdf", FileIssue::large, "Превышен лимит просмотра (50 МиБ) или разрешения изображения"},
      {"large-office", "Итоги.xlsx", FileIssue::large, "Превышен лимит просмотра (25 МиБ) или разрешения изображения"},
      {"external", "План.docx", FileIssue::external, "Сервер перенаправляет файл во внешнее хранилище"},
      {"encrypted", "Договор.pdf", FileIssue::encrypted, "Документ защищён паролем"},
      {"unsupported", "архив.7z", FileIssue::unsupported, "Этот формат пока не поддерживается"},
      {"complex", "Отчёт.doc", FileIssue::complex, "Документ слишком сложный для предпросмотра"},
      {"offline", "Смета.xls", FileIssue::offline, "Не удалось получить файл. Проверьте подключение к Zulip."},
      {"invalid", "Смета.pdf", FileIssue::invalid, "Не удалось прочитать файл. Проверьте формат документа."},
  };
  engine::MessageBus bus;
  // Kept in a local for the whole test so that the host end stays there for both themes. It is
  // declared after the bus and so goes before it.
  std::unique_ptr<engine::MethodChannel> pdfHost =
      host::installPdfPreview(bus.host(), QStringLiteral(PELLIX_PDF_RENDERER));
  for (ThemeMode theme : {ThemeMode::Light, ThemeMode::Dark}) {
    look->chooseTheme(theme);
    // Part of each file name, so the pictures of the second theme do not overwrite those of the
    // first.
    const QString suffix = QString::fromUtf8(themeModeName(theme));
    SCOPED_TRACE(suffix.toStdString());

    QPointer<PreviewPage> photo = open(QStringLiteral("Закат.jpg"), landscape());
    ASSERT_NE(waitFor("viewer-image"), nullptr);
    for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(find(QStringLiteral("zoom-in")), "clicked");
    // Three steps of 1.25: 1.25 × 1.25 × 1.25 = 1.953125.
    EXPECT_NEAR(photo->scale(), 1.953125, 1e-9);
    shot(QStringLiteral("photo-zoomed-") + suffix);
    nav->closeAll();
    spinFor(50);

    auto script = std::make_shared<Script>();
    script->revalidate = uploadOf(QStringLiteral("Бюджет.pdf"));
    script->fetch = FileResult{fixture(QStringLiteral(PELLIX_ASSETS "/budget.pdf")), {}};
    QPointer<PreviewPage> pdf =
        new PreviewPage(uploadOf(QStringLiteral("Бюджет.pdf")), std::make_unique<HostSource>(script, &bus.app()), 9);
    pushed(nav->push(kPreviewRoute, pdf));
    ASSERT_NE(waitFor("viewer-image"), nullptr) << pdf->issue().toStdString();
    QMetaObject::invokeMethod(find(QStringLiteral("page-next")), "clicked");
    // The page text is awaited first, since the image of page 1 could still be found right after
    // the click.
    ASSERT_TRUE(spinUntil([&] { return text(find(QStringLiteral("page-text"))) == QStringLiteral("2 / 3"); }));
    // Asked for again because the viewer may give way to a loading view while the page is
    // rendered.
    ASSERT_NE(waitFor("viewer-image"), nullptr);
    EXPECT_TRUE(find(QStringLiteral("page-back"))->isEnabled());
    shot(QStringLiteral("pdf-page-") + suffix);
    nav->closeAll();
    spinFor(50);

    QPointer<PreviewPage> book =
        open(QStringLiteral("calc.xlsx"), fixture(QStringLiteral(PELLIX_DOCUMENT_FIXTURES "/calc.xlsx")));
    ASSERT_NE(waitFor("cell-A1"), nullptr) << book->issue().toStdString();
    shot(QStringLiteral("workbook-") + suffix);
    nav->closeAll();
    spinFor(50);

    QPointer<PreviewPage> doc =
        open(QStringLiteral("writer.docx"), fixture(QStringLiteral(PELLIX_DOCUMENT_FIXTURES "/writer.docx")));
    ASSERT_NE(waitFor("document"), nullptr) << doc->issue().toStdString();
    shot(QStringLiteral("document-") + suffix);
    nav->closeAll();
    spinFor(50);

    for (const Issue& c : issues) {
      SCOPED_TRACE(c.shot);
      auto failing = std::make_shared<Script>();
      // The plain FakeSource is enough below: revalidation throws, so neither the reader nor the
      // PDF host is reached.
      failing->revalidate = std::make_exception_ptr(c.issue);
      pushed(nav->push(kPreviewRoute,
                       new PreviewPage(uploadOf(QString::fromUtf8(c.file)), std::make_unique<FakeSource>(failing), 9)));
      QQuickItem* label = waitFor("preview-issue");
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(text(label), QString::fromUtf8(c.text));
      // Retry is offered for each issue in the list but an unsupported format.
      EXPECT_EQ(find(QStringLiteral("retry")) != nullptr, c.issue != FileIssue::unsupported);
      shot(QStringLiteral("issue-%1-%2").arg(QString::fromUtf8(c.shot), suffix));
      nav->closeAll();
      spinFor(50);
    }
  }
  // The appearance is shared by the suite; without this the tests that follow would run in the
  // dark theme.
  look->chooseTheme(ThemeMode::System);
}

// A board of tiles outside the routes. Its three required properties are passed in when it is
// created; each tile view gets its object through `modelData`.
const char* kTiles = R"(
import QtQuick
import Pellix.Screens
import Pellix.Preview
Rectangle {
    required property var tiles
    required property AppAppearance look
    required property var picture
    color: look.surface
    Column {
        x: 16; y: 16
        spacing: 4
        Repeater {
            model: tiles
            UploadTileView { required property var modelData; tile: modelData; appearance: look }
        }
        ThumbnailView { objectName: "picture"; width: 300; appearance: look; bytes: picture }
    }
}
)";

TEST_F(PreviewViews, UploadTilesAndThumbnails) {
  shown();
  PreviewContext context;
  context.navigator = nav;
  // The tiles have no QML owner; the test deletes them itself at the end.
  QList<QObject*> tiles;
  for (const char* name : {"Смета.pdf", "План.docx", "Итоги.xlsx", "archive.7z", "cat.png"})
    tiles << new UploadTile(uploadOf(QString::fromUtf8(name)), nullptr, nullptr, 5, context);
  // Uses the suite's engine, so the import path set there also serves this component.
  QQmlComponent component(qml);
  component.setData(kTiles, QUrl());
  QQuickItem* board = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
      {{QStringLiteral("tiles"), QVariant::fromValue(tiles)},
       {QStringLiteral("look"), QVariant::fromValue(look)},
       {QStringLiteral("picture"), fixture(QStringLiteral(PELLIX_FILE_FIXTURES "/sample.png"))}}));
  ASSERT_NE(board, nullptr) << component.errorString().toStdString();
  // Sets only the visual parent, which does not take ownership; hence the explicit delete below.
  // The high z puts the board above the route host, so that it shows in the picture.
  board->setParentItem(window()->contentItem());
  board->setSize(window()->contentItem()->size());
  board->setZ(100);
  // The photo cannot load without a session: it shows the broken image.
  ASSERT_NE(waitFor("broken-image"), nullptr);
  QQuickItem* picture = find(QStringLiteral("picture"));
  ASSERT_NE(picture, nullptr);
  auto* thumb = picture->property("thumbnail").value<Thumbnail*>();
  ASSERT_NE(thumb, nullptr);
  // Decoding may finish after the view appears, so the picture is taken only once the thumbnail is
  // ready.
  ASSERT_TRUE(spinUntil([&] { return thumb->ready(); }));
  shot(QStringLiteral("upload-tiles"));

  // A tap on the PDF row opens its preview.
  QQuickItem* first = find(QStringLiteral("upload-tile"));
  ASSERT_NE(first, nullptr);
  const QPointF centre = first->mapToScene(QPointF(first->width() / 2, first->height() / 2));
  QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  ASSERT_TRUE(spinUntil([&] { return nav->topName() == kPreviewRoute; }));
  auto* page = qobject_cast<PreviewPage*>(nav->topModel());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->title(), QStringLiteral("Смета.pdf"));
  // The board goes before the tiles, since its views are still bound to them. The preview that was
  // opened is closed by TearDown().
  delete board;
  qDeleteAll(tiles);
}

TEST_F(PreviewViews, DemoDocuments) {
  shown();
  // No messenger is passed: the DOCX demo appears without a PDF host.
  QPointer<DocumentPage> docx = makeDocumentPage(Attachment::docx, nullptr);
  pushed(nav->push(kDocumentRoute, docx));
  QQuickItem* rows = waitFor("document-rows");
  ASSERT_NE(rows, nullptr);
  EXPECT_GT(rows->property("count").toInt(), 4);
  shot(QStringLiteral("demo-docx"));
  nav->closeAll();
  spinFor(50);

  engine::MessageBus bus;
  // The variable has the same name as the namespace. This compiles because the lookup of a name
  // before `::` ignores variables.
  std::unique_ptr<engine::MethodChannel> host =
      host::installPdfPreview(bus.host(), QStringLiteral(PELLIX_PDF_RENDERER));
  QPointer<DocumentPage> pdf = makeDocumentPage(Attachment::pdf, &bus.app());
  pushed(nav->push(kDocumentRoute, pdf));
  ASSERT_NE(waitFor("viewer-image"), nullptr);
  EXPECT_EQ(text(find(QStringLiteral("page-text"))), QStringLiteral("1 / 3"));
  QQuickItem* back = find(QStringLiteral("page-back"));
  ASSERT_NE(back, nullptr);
  // There is nothing before page 1, so the button exists but is disabled.
  EXPECT_FALSE(back->isEnabled());
  QMetaObject::invokeMethod(find(QStringLiteral("page-next")), "clicked");
  ASSERT_TRUE(spinUntil([&] { return text(find(QStringLiteral("page-text"))) == QStringLiteral("2 / 3"); }));
  shot(QStringLiteral("demo-pdf"));
  // TearDown() would close the page too, but it runs after the locals of this body are gone.
  // Closing here lets the page leave while the bus it calls through still exists.
  nav->closeAll();
  spinFor(50);
}

}  // namespace
}  // namespace pellix::screens
