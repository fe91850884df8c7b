// The composer and the upload tiles inside the real workspace and thread
// view, against the test chat server over real TLS (inside
// tests/tools/netns-run): ten attachments upload one after the other with
// progress and the message links them all; stop ends a running upload; a
// photo linked from a message shows a tile that opens the preview page.
#include "app_appearance.h"
#include "core/direct_transport.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "core/upload.h"
#include "navigator.h"
#include "preview/preview_page.h"
#include "workspace.h"

#include "chat_server.h"
#include "run_task.h"
#include "server_session.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/pictures.h"
#include "harness/text.h"
#include "harness/waits.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace pellix;
using namespace pellix::screens;
using nlohmann::json;
using pellix::testing::runTask;
using namespace std::chrono_literals;

namespace {

using namespace pellix::screens::testing;

// Waits on the real server take longer than the default.
template <typename Pred>
bool spinUntil(Pred done, int ms = 10000) {
  // The full qualification reaches the harness's function. The plain name would find this wrapper
  // first, because it hides the one brought in by the using directive, and the call would recurse
  // without end.
  return pellix::screens::testing::spinUntil(std::move(done), ms);
}

const QByteArray kWindow =
    pellix::screens::testing::routeWindowQml({.width = 1200, .height = 820, .background = false});

// The form fields of a urlencoded request body.
QUrlQuery formOf(const QByteArray& body) {
  // QUrlQuery leaves a plus sign as it is, so form encoding's "+" for a space has to be undone by
  // hand. It happens before percent decoding, so a real plus, sent as %2B, survives: "a+b%2Bc"
  // becomes "a b%2Bc" and reads as "a b+c" when fully decoded.
  QByteArray plus = body;
  plus.replace('+', ' ');
  return QUrlQuery(QString::fromUtf8(plus));
}

class ThreadOnServer : public pellix::testing::SignedInServer {
 protected:
  static void SetUpTestSuite() {
    qputenv("PELLIX_TEST_HEARTBEAT", "2");
    SignedInServer::SetUpTestSuite();
  }

  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    SignedInServer::SetUp();
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs);
  }

  // The workspace over a fresh live hub, on screen.
  void start() {
    hub = std::make_unique<LiveChats>(*session, nullptr);
    navigator = std::make_unique<Navigator>();
    WorkspaceSetup setup;
    setup.realm = origin;
    setup.preferences = prefs.get();
    setup.appearance = appearance.get();
    setup.live = hub.get();
    workspace = homeWorkspace(*navigator, setup);

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    window = makeWindow(*engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("navigator"), QVariant::fromValue(navigator.get())},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }

  void TearDown() override {
    if (window) window->hide();
    engine.reset();
    navigator.reset();  // takes the workspace with it
    if (hub) {
      try {
        runTask(hub->stop(), 10s);
      } catch (...) {
      }
      // The stop's own time limit ends its race after two seconds.
      spinFor(2500);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      hub.reset();
    }
    SignedInServer::TearDown();
  }

  // Opens the conversation of that title once the live data lists it.
  ThreadView* open(const QString& title) {
    ConversationPtr chat;
    // The list is read again on each poll, because it fills as the server answers. The loop does
    // not break at a match, so with two equal titles the last one is opened. If the title never
    // appears, the caller gets null.
    spinUntil([&] {
      for (const ConversationPtr& c : workspace->book().chats)
        if (c->title == title) chat = c;
      return chat != nullptr;
    });
    if (!chat) return nullptr;
    workspace->open(chat);
    // Waiting for the input field makes sure the thread's view is built, so callers can type and
    // click straight away.
    if (!waitFor("message-input")) return nullptr;
    return workspace->thread();
  }

  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  QQuickItem* waitFor(const char* name, int ms = 10000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(u(name))) != nullptr; }, ms);
    return found;
  }
  static void click(QQuickItem* button) { clickItem(button); }
  void type(const char* field, const QString& text) { typeInto(window, find(u(field)), text, field); }
  // The attach button's dialog, answered with these files.
  void attach(const QList<QUrl>& files) {
    QQuickItem* view = find(u("composer"));
    ASSERT_NE(view, nullptr);
    QObject* dialog = view->findChild<QObject*>(u("file-dialog"));
    ASSERT_NE(dialog, nullptr);
    click(find(u("attach-file")));
    ASSERT_TRUE(spinUntil([&] { return dialog->property("visible").toBool(); }));
    workspace->thread()->composer()->filesChosen(files);
    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_TRUE(spinUntil([&] { return !dialog->property("visible").toBool(); }));
  }
  void shot(const QString& name) {
    spinFor(300);
    saveShot(window, u(PELLIX_SHOT_DIR "/") + name + u(".png"));
  }

  QUrl file(const QString& name, qint64 size) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray bytes(size, '\0');
    // The pattern starts at a point that depends on the size, so files of different sizes usually
    // differ from their first byte. With size 1000 the first values are 247 and 27, with size 2000
    // the first is 243.
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + size) % 251);
    f.write(bytes);
    // The file is closed and flushed when f goes out of scope on return, so the caller gets a URL
    // to complete content.
    return QUrl::fromLocalFile(f.fileName());
  }
  QString photo(const QString& name) {
    QImage image(480, 320, QImage::Format_RGB32);
    image.fill(QColor(0x2a, 0x8c, 0x6e));
    QPainter p(&image);
    p.fillRect(60, 60, 200, 160, QColor(0xf2, 0xc1, 0x4e));
    p.end();
    const QString path = dir.filePath(name);
    // Painting has ended before the image is written. save() picks the format from the suffix, so
    // the name needs one such as ".png".
    EXPECT_TRUE(image.save(path));
    return path;
  }

  std::vector<pellix::testing::Received> requests(const char* method, const char* path) const {
    std::vector<pellix::testing::Received> out;
    // The path must match exactly, so a request for a single message, "/api/v1/messages/5", does
    // not count as one for "/api/v1/messages". Matches are copied out in the order the server
    // lists them.
    for (const auto& r : server->requests())
      if (r.method == QLatin1String(method) && r.path == QLatin1String(path)) out.push_back(r);
    return out;
  }

  QTemporaryDir dir;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Navigator> navigator;
  // Borrowed: the navigator owns the workspace, and the pointer is dead once the navigator is
  // reset.
  Workspace* workspace = nullptr;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_F(ThreadOnServer, TenAttachmentsUploadInOrderWithProgressAndTheMessageLinksThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  ThreadView* thread = open(u("Приветствие"));
  ASSERT_NE(thread, nullptr);
  Composer* composer = thread->composer();
  ASSERT_NE(composer, nullptr);
  const int before = thread->entries()->rowCount();

  // A big first file, so its progress is seen between 0 and 100 %.
  QList<QUrl> files{file(u("report-01.bin"), 3 * 1024 * 1024 + 5)};
  QStringList names{u("report-01.bin")};
  for (int i = 2; i <= 10; ++i) {
    const QString name = QStringLiteral("note-%1.txt").arg(i, 2, 10, QLatin1Char('0'));
    files.push_back(file(name, 1000 * i));
    names.push_back(name);
  }
  ASSERT_NO_FATAL_FAILURE(attach(files));
  ASSERT_EQ(composer->count(), 10);
  type("message-input", u("Материалы к встрече"));

  // What the list shows on top while it uploads: the uploading row.
  QStringList statuses;
  QStringList started;
  const auto readTop = [&] {
    if (!composer->uploading()) return;
    const auto& top = composer->attachments()->at(0);
    if (statuses.isEmpty() || statuses.last() != top.status) statuses.push_back(top.status);
    if (top.uploading && (started.isEmpty() || started.last() != top.name)) started.push_back(top.name);
  };
  // What the list view is told: the rows' data, or a new set of rows.
  QObject::connect(composer->attachments(), &QAbstractItemModel::dataChanged, readTop);
  QObject::connect(composer->attachments(), &QAbstractItemModel::modelReset, readTop);
  int jumps = 0;
  QObject::connect(thread, &ThreadView::jumpToLatest, [&] { ++jumps; });
  click(find(u("send")));
  ASSERT_TRUE(spinUntil([&] { return find(u("stop-upload")) != nullptr; }));
  shot(u("server-uploading"));
  ASSERT_TRUE(spinUntil([&] { return !requests("POST", "/api/v1/messages").empty(); }, 60000));
  ASSERT_TRUE(spinUntil([&] { return !composer->sending(); }, 20000));

  EXPECT_EQ(started, names) << "one upload after the other, in the list's order";
  const QRegularExpression partial(u("^Загрузка · ([1-9]|[1-9][0-9])%$"));
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [&](const QString& s) {
    return partial.match(s).hasMatch();
  })) << statuses.join(u(" | ")).toStdString();
  const auto uploads = requests("POST", "/api/v1/user_uploads");
  ASSERT_EQ(uploads.size(), 10u);
  for (size_t i = 0; i < uploads.size(); ++i)
    EXPECT_TRUE(uploads[i].body.contains(("filename=\"" + names[int(i)] + "\"").toUtf8())) << i;

  // One message: the text, then a link per file in the same order.
  const auto posts = requests("POST", "/api/v1/messages");
  ASSERT_EQ(posts.size(), 1u);
  const QStringList lines = formOf(posts[0].body).queryItemValue(u("content"), QUrl::FullyDecoded).split(u'\n');
  ASSERT_EQ(lines.size(), 11) << lines.join(u("\n")).toStdString();
  EXPECT_EQ(lines[0], u("Материалы к встрече"));
  const QRegularExpression link(u("^\\[([^\\]]+)\\]\\((/user_uploads/[^)]+)\\)$"));
  for (int i = 0; i < 10; ++i) {
    const auto match = link.match(lines[i + 1]);
    ASSERT_TRUE(match.hasMatch()) << lines[i + 1].toStdString();
    EXPECT_EQ(match.captured(1), names[i]);
  }

  // The composer is empty again and the list shows the new message.
  EXPECT_TRUE(composer->input().isEmpty());
  EXPECT_EQ(composer->count(), 0);
  EXPECT_TRUE(composer->sendError().isEmpty());
  EXPECT_EQ(jumps, 1);
  EXPECT_TRUE(spinUntil([&] { return thread->entries()->rowCount() == before + 1; }));
  shot(u("server-sent"));
}

TEST_F(ThreadOnServer, StopEndsTheRunningUploadAndSendsNothing) {
  // The server takes its time with every upload.
  server->addSwitch({{"method", "POST"}, {"path", "/api/v1/user_uploads"}, {"delay", 20}});
  ASSERT_NO_FATAL_FAILURE(start());
  ThreadView* thread = open(u("Приветствие"));
  ASSERT_NE(thread, nullptr);
  Composer* composer = thread->composer();
  ASSERT_NO_FATAL_FAILURE(attach({file(u("a.bin"), 200'000), file(u("b.bin"), 1000)}));
  click(find(u("send")));
  ASSERT_TRUE(spinUntil([&] { return composer->uploading(); }));
  QQuickItem* stop = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (stop = find(u("stop-upload"))) != nullptr; }));
  EXPECT_EQ(find(u("attachment-remove-1")), nullptr) << "the waiting file cannot be removed meanwhile";
  click(stop);
  // Both flags have to drop before the row is read, otherwise the checks could see a send that is
  // still unwinding.
  ASSERT_TRUE(spinUntil([&] { return !composer->uploading() && !composer->sending(); }, 5000))
      << "stop did not end the upload";
  EXPECT_EQ(composer->attachments()->at(0).status, u("Загрузка отменена"));
  EXPECT_TRUE(composer->attachments()->at(0).canRetry);
  EXPECT_FALSE(composer->canSend()) << "the stopped file is retried or removed first";
  EXPECT_NE(waitFor("send"), nullptr);
  // The next checks are about things that must not happen, so a send that wrongly went on gets
  // time to show itself.
  spinFor(300);
  EXPECT_TRUE(requests("POST", "/api/v1/messages").empty());
  // Zero is allowed too, as the stop may come before the server has recorded the first request.
  // Two would mean that b.bin was sent.
  EXPECT_LE(requests("POST", "/api/v1/user_uploads").size(), 1u) << "the second file never started";
  shot(u("server-stopped"));
}

TEST_F(ThreadOnServer, APhotoInAMessageShowsATileThatOpensThePreview) {
  // A photo uploaded and linked from a message in a topic of its own. The
  // test server renders no links, so its answers for that message carry the
  // HTML a full server gives for a linked file.
  const QString path = photo(u("sunrise.png"));
  PickedFile picked{u("sunrise.png"), path, QFileInfo(path).size()};
  const json sent = runTask(session->upload(picked, std::make_shared<Transfer>()), 60s);
  const QString uri = QString::fromStdString(sent.at("uri").get<std::string>());
  ApiCall post;
  post.form = Form{{u("type"), u("stream")},
                   {u("to"), u("1")},
                   {u("topic"), u("Фото")},
                   {u("content"), u("[sunrise.png](%1)").arg(uri)}};
  const qint64 id = runTask(session->api(u("messages"), std::move(post))).at("id").get<qint64>();
  const std::string html = u("<p><a href=\"%1\">sunrise.png</a></p>").arg(uri).toStdString();

  ApiCall one;
  one.query = {{u("apply_markdown"), u("true")}};
  json single = runTask(session->api(u("messages/%1").arg(id), std::move(one)));
  single["message"]["content"] = html;
  ApiCall page;
  page.query = {{u("anchor"), u("newest")},
                {u("num_before"), u("100")},
                {u("num_after"), u("0")},
                {u("apply_markdown"), u("true")}};
  json all = runTask(session->api(u("messages"), std::move(page)));
  // Only that message, so the answer also fits the thread's narrow.
  json kept = json::array();
  for (json& m : all["messages"])
    if (m.at("id").get<qint64>() == id) {
      m["content"] = html;
      kept.push_back(m);
    }
  all["messages"] = kept;
  server->addSwitch({{"method", "GET"}, {"path", "/api/v1/messages/" + std::to_string(id)}, {"body", single.dump()}});
  server->addSwitch({{"method", "GET"}, {"path", "/api/v1/messages"}, {"body", all.dump()}});

  ASSERT_NO_FATAL_FAILURE(start());
  ThreadView* thread = open(u("Фото"));
  ASSERT_NE(thread, nullptr);
  QQuickItem* tile = nullptr;
  // The message's first tile, in its bubble.
  const QString first = u("tile-%1-0").arg(id);
  ASSERT_TRUE(spinUntil([&] { return (tile = find(first)) != nullptr; }, 15000));
  // Its thumbnail arrives (the server has no small one, so the file itself).
  ASSERT_TRUE(spinUntil(
      [&] {
        QQuickItem* ring = searchItem(tile, [](QQuickItem* i) { return i->inherits("QQuickBusyIndicator"); });
        return ring == nullptr;
      },
      15000))
      << "the thumbnail never arrived";
  EXPECT_EQ(searchItem(tile, [](QQuickItem* i) { return i->objectName() == u("broken-image"); }), nullptr);
  EXPECT_TRUE(thread->failedText().isEmpty()) << thread->failedText().toStdString();
  shot(u("server-tile"));

  // A tap on the tile pushes the preview page, which shows the photo.
  const QPointF centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  ASSERT_TRUE(spinUntil([&] { return navigator->topName() == u("preview"); }));
  auto* preview = qobject_cast<PreviewPage*>(navigator->topModel());
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->title(), u("sunrise.png"));
  ASSERT_TRUE(spinUntil([&] { return preview->mode() != PreviewPage::Mode::Stage; }, 20000));
  EXPECT_EQ(preview->mode(), PreviewPage::Mode::Viewer) << preview->issue().toStdString();
  EXPECT_FALSE(preview->image().isNull());
  EXPECT_NE(waitFor("viewer"), nullptr);
  shot(u("server-preview"));
  EXPECT_TRUE(navigator->back());
  EXPECT_TRUE(spinUntil([&] { return navigator->depth() == 1; }));
  spinFor(200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
