// The pieces' views offscreen, driven through their object names: a
// formatted message with a quote, a code block, a mention and a link (whose
// tap opens the link dialog and nothing else), and the channel pane over a
// demonstration directory. Screenshots go to the build directory.
#include "app_appearance.h"
#include "channel_pane.h"
#include "clipboard.h"
#include "core/avatar_book.h"
#include "core/favorites.h"
#include "core/live_chats.h"
#include "favorites_pane.h"
#include "new_chat.h"
#include "snack_bars.h"
#include "fake_gate.h"
#include "harness/waits.h"
#include "formatted_message.h"

#include "harness/items.h"
#include "harness/pictures.h"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickTextDocument>
#include <QQuickView>
#include <QSettings>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;
using nlohmann::json;
using pellix::lt::FakeGate;
using pellix::lt::GateRequest;

namespace {

using namespace pellix::screens::testing;

// Stands in for the desktop's browser. QDesktopServices calls the handler by its slot name, so
// open() must remain a slot taking one QUrl, and the class needs the moc file included at the end.
class Opener : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url); }
};

class PieceViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The derived fixtures inherit this function and GoogleTest runs it for each suite, while the
    // style has to be chosen before the first Controls import and not changed later. The static
    // initializer makes it run once per process.
    static const bool once = [] {
      QQuickStyle::setStyle(QStringLiteral("Material"));
      return true;
    }();
    Q_UNUSED(once);
  }

  void SetUp() override {
    // A fresh file each test: the themed shots choose a theme, which is kept.
    settings = std::make_unique<QSettings>(frames.filePath("prefs.ini"), QSettings::IniFormat);
    appearance = std::make_unique<AppAppearance>(*settings);
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(appearance->surface());
  }

  bool load(const char* file, const QVariantMap& properties, QSize size) {
    // setSource() creates the root object, so the initial properties have to be in place before
    // it; set afterwards they would not reach that object.
    view->setInitialProperties(properties);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Pieces/qml/") + QLatin1String(file)));
    // QML errors are added as non-fatal failures so that all of them are printed; the false result
    // then lets the caller's ASSERT_TRUE stop the test.
    if (view->status() != QQuickView::Ready) {
      for (const auto& e : view->errors()) ADD_FAILURE() << e.toString().toStdString();
      return false;
    }
    view->resize(size);
    view->show();
    return QTest::qWaitForWindowExposed(view.get());
  }

  // Loads the piece inside a frame whose Material theme follows the
  // appearance, as the application's window does, in a fresh view.
  bool loadThemed(ThemeMode mode, const char* file, const QVariantMap& properties, QSize size) {
    // The theme is chosen first because the window colour below is read from the appearance once,
    // not bound to it.
    appearance->chooseTheme(mode);
    view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(appearance->surface());
    if (!frames.isValid()) return false;
    // The same path is rewritten at each call, so the frame exists only once in the temporary
    // directory, which is removed with the fixture.
    const QString frame = frames.filePath(QStringLiteral("Frame.qml"));
    QFile out(frame);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // The frame sets the attached Material theme, which Controls pass down to their children, so
    // the loaded piece takes it without setting it itself. The Loader starts in onCompleted, when
    // the frame's initial properties are already set, and hands pieceProperties on as the piece's
    // own initial properties.
    out.write(R"(
import QtQuick
import QtQuick.Controls.Material
Item {
    id: frame
    property var appearance
    property string piece
    property var pieceProperties
    Material.theme: appearance && appearance.dark ? Material.Dark : Material.Light
    Loader { anchors.fill: parent; Component.onCompleted: setSource(frame.piece, frame.pieceProperties) }
}
)");
    // Closing flushes the text to disk before the view reads the file by its path.
    out.close();
    view->setInitialProperties({{"appearance", QVariant::fromValue(appearance.get())},
                                {"piece", QStringLiteral("qrc:/qt/qml/Pellix/Pieces/qml/") + QLatin1String(file)},
                                {"pieceProperties", properties}});
    view->setSource(QUrl::fromLocalFile(frame));
    // This status speaks for the frame alone. The piece inside it comes through the Loader, so the
    // tests confirm it by waiting for its named items.
    if (view->status() != QQuickView::Ready) {
      for (const auto& e : view->errors()) ADD_FAILURE() << e.toString().toStdString();
      return false;
    }
    view->resize(size);
    view->show();
    return QTest::qWaitForWindowExposed(view.get());
  }
  static const char* themeName(ThemeMode mode) { return mode == ThemeMode::Dark ? "dark" : "light"; }

  QQuickItem* find(const QString& name) const {
    QQuickItem* top = view->contentItem();
    return findItem(top, name);
  }
  // The result of spinUntil is not needed: found is assigned at each poll, so after a timeout it
  // is still null and the caller checks the pointer.
  QQuickItem* waitFor(const QString& name, int ms = 3000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; }, ms);
    return found;
  }
  // Takes a point in the item's own coordinates. The mouse event needs window coordinates, which
  // for a QQuickView are the same as the scene's.
  void clickAt(QQuickItem* item, QPointF local) {
    const QPoint p = item->mapToScene(local).toPoint();
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, p);
  }
  // A fatal assertion in a helper returns from the helper only. A null item is therefore recorded
  // as a failure and not clicked, but the calling test goes on to its next line.
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    clickAt(item, QPointF(item->width() / 2, item->height() / 2));
  }
  // The pause gives transitions and pending frames time to settle, so that the picture shows the
  // final state.
  void shot(const QString& name) {
    spinFor(200);
    saveShot(view.get(), QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png");
  }

  QTemporaryDir frames;  // the settings file and the themed frame
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<AppAppearance> appearance;
  // Declared last and so destroyed first among these members: its QML objects use the appearance,
  // which in turn was built on the settings. Members of derived fixtures are destroyed even
  // earlier, which is why their tests drop the view by hand.
  std::unique_ptr<QQuickView> view;
};

// The link's visible text differs from its address, so finding the address in the dialog shows
// that it was taken from the href and not from the text.
const char* kMessage =
    "<p>Коллеги, по итогам встречи:</p>"
    "<blockquote><p>Релиз переносим на <strong>пятницу</strong>.</p><p>Тесты должны пройти до четверга.</p>"
    "</blockquote>"
    "<p><span class=\"user-mention\" data-user-id=\"3\">@Ира Смирнова</span>, проверь сборку: "
    "<code>make check</code>, а подробности в "
    "<a href=\"https://docs.example.org/release/checklist\">чек-листе</a>.</p>"
    "<div class=\"codehilite\"><pre><span></span><code>$ ./scripts/test.sh\nall tests passed\n</code></pre></div>"
    "<p><em>Спасибо!</em> <del>Старый план</del> отменён.</p>";

TEST_F(PieceViews, FormattedMessageShowsBlocksAndOpensOnlyTheLinkDialog) {
  Opener opener;
  // The handlers take over both web schemes for the whole process, so an attempt to open the link
  // would end in opener.opened and not start a browser.
  for (const char* scheme : {"https", "http"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opener, "open");
  Clipboard clipboard;
  const QUrl base(QStringLiteral("https://chat.pellix.test"));
  const MessageContent content = MessageContent::html(QString::fromUtf8(kMessage), base);
  ASSERT_TRUE(load("FormattedMessage.qml",
                   {{"content", QVariant::fromValue(ContentValue{content})},
                    {"base", base},
                    {"fontSize", 15},
                    {"appearance", QVariant::fromValue(appearance.get())},
                    {"clipboard", QVariant::fromValue(&clipboard)}},
                   QSize(520, 420)));
  QQuickItem* text = waitFor("message-text");
  ASSERT_NE(text, nullptr);
  EXPECT_GT(text->height(), 100);
  shot("formatted-message");

  // Find the link's first character and tap it.
  auto* quickDoc = text->property("textDocument").value<QQuickTextDocument*>();
  ASSERT_NE(quickDoc, nullptr);
  QTextDocument* doc = quickDoc->textDocument();
  int linkAt = -1;
  // The inner break leaves only the current block; the condition on linkAt then ends the outer
  // loop, so the first anchor in document order is used.
  for (QTextBlock b = doc->begin(); b.isValid() && linkAt < 0; b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) {
        // A fragment's position is the cursor place before its first character. One further is
        // between the first and second characters, so the rectangle found there lies inside the
        // link and not at its border with the preceding text.
        linkAt = it.fragment().position() + 1;
        break;
      }
  ASSERT_GE(linkAt, 0);
  QRectF box;
  // The method is called by name because the item is known here only as a QQuickItem. The
  // rectangle comes back in the item's coordinates, as clickAt expects.
  QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, linkAt));
  clickAt(text, box.center());
  QQuickItem* address = waitFor("link-address");
  ASSERT_NE(address, nullptr) << "the tap opens the link dialog";
  EXPECT_EQ(address->property("text").toString(), "https://docs.example.org/release/checklist");
  shot("formatted-message-link-dialog");
  click(find("link-copy"));
  // The dialog's disappearance shows that the click was handled, so the clipboard is read only
  // after this wait.
  ASSERT_TRUE(spinUntil([&] { return find("link-address") == nullptr; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://docs.example.org/release/checklist");
  // An open request that was queued rather than made directly would arrive during this short spin,
  // before the list is checked.
  spinFor(30);
  EXPECT_TRUE(opener.opened.isEmpty()) << "no address is ever opened";
  // The handlers are global while the opener is local to this test, so they are removed before it
  // goes out of scope.
  for (const char* scheme : {"https", "http"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

class ChannelPaneView : public PieceViews {
 protected:
  void SetUp() override {
    PieceViews::SetUp();
    // The two lists overlap on purpose: channel 1 is in both, 2 and 3 come only from the
    // subscriptions, 4 and 5 only from the full list. Topics are answered for channel 2 alone, and
    // one of the four has an empty name, the untitled topic that the search test looks for.
    server.setResponder([](const GateRequest& request) -> std::optional<json> {
      const QString& path = request.path;
      if (path == "users/me/subscriptions")
        return FakeGate::success({{"subscriptions",
                                   {{{"stream_id", 1}, {"name", "Общий"}, {"pin_to_top", true}},
                                    {{"stream_id", 2}, {"name", "Разработка"}},
                                    {{"stream_id", 3}, {"name", "Руководство"}, {"invite_only", true}}}}});
      if (path == "streams")
        return FakeGate::success({{"streams",
                                   {{{"stream_id", 1}, {"name", "Общий"}},
                                    {{"stream_id", 4}, {"name", "Дизайн"}},
                                    {{"stream_id", 5}, {"name", "Маркетинг"}}}}});
      if (path == "users/me/2/topics")
        return FakeGate::success({{"topics",
                                   {{{"name", "Релиз 2.4"}, {"max_id", 90}},
                                    {{"name", ""}, {"max_id", 80}},
                                    {{"name", "Сборка под Windows"}, {"max_id", 70}},
                                    {{"name", "Ревью кода"}, {"max_id", 60}}}}});
      return std::nullopt;
    });
    pellix::lt::signInOverGate(session);
    live = std::make_unique<LiveChats>(session, nullptr);
    // The pane reports a chosen topic through this callback, so a test sees the channel id and raw
    // topic name without opening a conversation.
    pane = std::make_unique<ChannelPane>(live->catalog(),
                                         [this](const Channel& c, const QString& t) { opened.emplace_back(c.id, t); });
  }
  void TearDown() override {
    // The order matters: the view's bindings read the pane, and the pane refers to the catalog
    // owned by live. Both go before the server closes, and the last spin lets remaining events run
    // while live and the session still exist.
    view.reset();
    pane.reset();
    server.close();
    spinFor(30);
  }
  FakeGate server;
  ZulipSession session{server.gate()};
  std::unique_ptr<LiveChats> live;
  std::unique_ptr<ChannelPane> pane;
  std::vector<std::pair<qint64, QString>> opened;
};

TEST_F(ChannelPaneView, DirectoryTopicsAndSearch) {
  live->catalog().load(true);
  ASSERT_TRUE(load("ChannelPaneView.qml",
                   {{"pane", QVariant::fromValue(pane.get())}, {"appearance", QVariant::fromValue(appearance.get())}},
                   QSize(380, 560)));
  ASSERT_TRUE(spinUntil([&] { return !live->catalog().loading(); }));
  // Channel 4 is not among the subscriptions, so its row proves that the full list was merged in
  // as well.
  ASSERT_NE(waitFor("stream-4"), nullptr);
  EXPECT_EQ(find("channels-retry"), nullptr);
  shot("channel-pane-directory");

  click(find("stream-2"));
  ASSERT_NE(waitFor(Destination(QStringLiteral("Релиз 2.4"), 2).key()), nullptr);
  EXPECT_EQ(find("channel-title")->property("text").toString(), "# Разработка");
  // The count of 4 includes the topic with the empty name.
  EXPECT_EQ(find("topic-count")->property("text").toString(), "4");
  shot("channel-pane-topics");

  // The untitled topic is found by a lower-cased part of "Без темы".
  QQuickItem* field = find("channel-search");
  ASSERT_NE(field, nullptr);
  // Key events go to the window's focused item, so the field needs the focus before any letter is
  // sent.
  field->forceActiveFocus();
  // Cyrillic letters have no Qt key code of their own; the field takes the text carried by the
  // event, hence Key_unknown.
  for (QChar c : QStringLiteral("без"))
    QTest::sendKeyEvent(QTest::Click, view.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  ASSERT_TRUE(spinUntil([&] { return pane->search() == "без"; }));
  ASSERT_NE(waitFor(Destination(QString(), 2).key()), nullptr);
  EXPECT_EQ(find(Destination(QStringLiteral("Релиз 2.4"), 2).key()), nullptr);
  shot("channel-pane-untitled-search");
  click(find(Destination(QString(), 2).key()));
  ASSERT_EQ(opened.size(), 1u);
  // The callback gets the empty name the server uses, not the "Без темы" label under which the row
  // was found.
  EXPECT_EQ(opened[0].second, "");

  // Going back also has to clear the search, or the directory would stay filtered by the text
  // typed for topics.
  click(find("channels-back"));
  ASSERT_NE(waitFor("stream-1"), nullptr);
  EXPECT_EQ(pane->search(), "");
}

// The catalog and the pane are shared by both rounds and only the view is new, so the second round
// starts from whatever state the first left in the pane.
TEST_F(ChannelPaneView, DirectoryAndTopicsInBothThemes) {
  live->catalog().load(true);
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(themeName(mode));
    ASSERT_TRUE(
        loadThemed(mode, "ChannelPaneView.qml",
                   {{"pane", QVariant::fromValue(pane.get())}, {"appearance", QVariant::fromValue(appearance.get())}},
                   QSize(380, 560)));
    ASSERT_TRUE(spinUntil([&] { return !live->catalog().loading(); }));
    for (const char* name : {"stream-1", "stream-2", "stream-3", "stream-4", "stream-5"})
      ASSERT_NE(waitFor(QString::fromLatin1(name)), nullptr) << name;
    shot(QStringLiteral("channel-pane-directory-") + themeName(mode));
    click(find("stream-2"));
    ASSERT_NE(waitFor(Destination(QStringLiteral("Сборка под Windows"), 2).key()), nullptr);
    EXPECT_EQ(find("channel-title")->property("text").toString(), "# Разработка");
    shot(QStringLiteral("channel-pane-topics-") + themeName(mode));
    // Returning to the directory is needed for the next round: the pane would otherwise still show
    // the topics of channel 2, and the wait for the stream rows would fail.
    click(find("channels-back"));
    ASSERT_NE(waitFor("stream-1"), nullptr);
  }
}

class LiveViews : public PieceViews {
 protected:
  void SetUp() override {
    PieceViews::SetUp();
    // One responder serves both the new chat and the favorites tests. The single message is
    // starred, and found_oldest tells the client that there is no further page to ask for.
    server.setResponder([](const GateRequest& request) -> std::optional<json> {
      const QString& path = request.path;
      if (path == "users")
        return FakeGate::success({{"members",
                                   {{{"user_id", 3}, {"full_name", "Ира Смирнова"}, {"is_active", true}},
                                    {{"user_id", 4}, {"full_name", "Борис Котов"}, {"is_active", true}},
                                    {{"user_id", 15}, {"full_name", "Дмитрий"}, {"is_active", true}}}}});
      if (path == "users/me/subscriptions")
        return FakeGate::success({{"subscriptions", {{{"stream_id", 2}, {"name", "Разработка"}}}}});
      if (path == "messages")
        return FakeGate::success({{"messages",
                                   {{{"id", 41},
                                     {"type", "stream"},
                                     {"sender_id", 9},
                                     {"sender_full_name", "Борис Котов"},
                                     {"stream_id", 2},
                                     {"display_recipient", "Разработка"},
                                     {"subject", "Релиз 2.4"},
                                     {"content", "<p>Сборка готова, проверяйте.</p>"},
                                     {"content_type", "text/html"},
                                     {"timestamp", 1766300000},
                                     {"flags", {"read", "starred"}},
                                     {"reactions", json::array()}}}},
                                  {"found_oldest", true}});
      return std::nullopt;
    });
    pellix::lt::signInOverGate(session);
    live = std::make_unique<LiveChats>(session, nullptr);
  }
  void TearDown() override {
    view.reset();
    server.close();
    spinFor(30);
  }
  FakeGate server;
  ZulipSession session{server.gate()};
  std::unique_ptr<LiveChats> live;
};

TEST_F(LiveViews, NewChatListsPeopleAndTakesATopic) {
  NewChat picker(*live, false, false);
  ASSERT_TRUE(load("NewChat.qml",
                   {{"picker", QVariant::fromValue(&picker)}, {"appearance", QVariant::fromValue(appearance.get())}},
                   QSize(420, 540)));
  ASSERT_NE(waitFor("option-user-3"), nullptr);
  EXPECT_EQ(find("new-chat-title")->property("text").toString(), "Новый чат");
  shot("new-chat-people");
  click(find("segment-channels"));
  ASSERT_NE(waitFor("option-stream-2"), nullptr);
  click(find("option-stream-2"));
  QQuickItem* create = waitFor("new-chat-create");
  ASSERT_NE(create, nullptr);
  EXPECT_FALSE(create->isEnabled());
  EXPECT_EQ(find("new-chat-title")->property("text").toString(), "Выберите тему");
  // Nothing is clicked before typing, so this also checks that the topic field takes the focus by
  // itself once a channel is chosen.
  for (QChar c : QStringLiteral("План"))
    QTest::sendKeyEvent(QTest::Click, view.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  ASSERT_TRUE(spinUntil([&] { return picker.topic() == "План"; }));
  EXPECT_TRUE(create->isEnabled());
  shot("new-chat-topic");
  click(create);
  // The answer has to be present before the next line dereferences it.
  ASSERT_TRUE(picker.answer());
  EXPECT_EQ((*picker.answer())->title, "План");
  // The picker is local while the view belongs to the fixture, so the view is dropped here, before
  // the object its bindings read is destroyed.
  view.reset();
}

TEST_F(LiveViews, FavoritesPaneListsAStarredMessage) {
  SnackBars snacks;
  Favorites favorites(*live);
  // The pane is declared after the snack bars and the favorites it points to, so it is destroyed
  // before them.
  FavoritesPane pane(nullptr, &favorites, live.get(), {}, {}, &snacks);
  favorites.show(true);
  ASSERT_TRUE(load("FavoritesPaneView.qml",
                   {{"pane", QVariant::fromValue(&pane)}, {"appearance", QVariant::fromValue(appearance.get())}},
                   QSize(420, 400)));
  ASSERT_NE(waitFor("favorite-41"), nullptr);
  ASSERT_NE(find("unstar-41"), nullptr);
  shot("favorites-pane");
  view.reset();
}

// The pane's paging wrapper keeps asking while the starred messages do not
// fill the list, with no scrolling by the user.
TEST_F(LiveViews, FavoritesPaneFillsTheListPageByPage) {
  int pages = 0;
  // Replaces the fixture's responder, so from here on only message requests are answered, each
  // with a single starred message.
  server.setResponder([&pages](const GateRequest& request) -> std::optional<json> {
    const QString& path = request.path;
    if (path != "messages") return std::nullopt;
    // The counter is raised after use: the pages carry ids 60, 59 and 58. By the time found_oldest
    // is computed below, pages is 1, 2 and 3, so only the third answer ends the paging.
    const qint64 id = 60 - pages++;
    return FakeGate::success({{"messages",
                               {{{"id", id},
                                 {"type", "stream"},
                                 {"sender_id", 9},
                                 {"sender_full_name", "Борис Котов"},
                                 {"stream_id", 2},
                                 {"display_recipient", "Разработка"},
                                 {"subject", "Релиз 2.4"},
                                 {"content", "<p>Звезда</p>"},
                                 {"content_type", "text/html"},
                                 {"timestamp", 1766300000 + id},
                                 {"flags", {"read", "starred"}},
                                 {"reactions", json::array()}}}},
                              {"found_oldest", pages >= 3}});
  });
  SnackBars snacks;
  Favorites favorites(*live);
  FavoritesPane pane(nullptr, &favorites, live.get(), {}, {}, &snacks);
  // The other favorites tests have a one-page answer and never set this; here the pane has to
  // continue past the first page.
  pane.setOnline(true);
  favorites.show(true);
  ASSERT_TRUE(load("FavoritesPaneView.qml",
                   {{"pane", QVariant::fromValue(&pane)}, {"appearance", QVariant::fromValue(appearance.get())}},
                   QSize(420, 600)));
  // Id 58 comes with the third page, so its row shows that all the pages were requested without
  // any scrolling.
  ASSERT_NE(waitFor("favorite-58"), nullptr);
  EXPECT_EQ(pages, 3);
  // Leaves time for a surplus request, which would raise the counter to 4.
  spinFor(200);
  EXPECT_EQ(pages, 3) << "no page after the oldest";
  view.reset();
}

TEST_F(LiveViews, FavoritesPaneInBothThemes) {
  SnackBars snacks;
  Favorites favorites(*live);
  FavoritesPane pane(nullptr, &favorites, live.get(), {}, {}, &snacks);
  favorites.show(true);
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(themeName(mode));
    ASSERT_TRUE(
        loadThemed(mode, "FavoritesPaneView.qml",
                   {{"pane", QVariant::fromValue(&pane)}, {"appearance", QVariant::fromValue(appearance.get())}},
                   QSize(420, 400)));
    ASSERT_NE(waitFor("favorite-41"), nullptr);
    ASSERT_NE(find("unstar-41"), nullptr);
    // The theme name is part of the file name, so the second round does not overwrite the first
    // picture.
    shot(QStringLiteral("favorites-pane-") + themeName(mode));
  }
  view.reset();
}

// The photo view follows the book: a user whose address changes (a user
// event) gets the new image without any new generation of the book.
class PhotoView : public PieceViews {
 protected:
  void SetUp() override {
    PieceViews::SetUp();
    server.setResponder([](const GateRequest& request) -> std::optional<json> {
      const QString& path = request.path;
      // Only the new address has a picture. The old one gets no answer from here, which keeps the
      // view on initials until the address changes.
      if (path != "/user_avatars/2/new.png") return std::nullopt;
      QImage image(60, 60, QImage::Format_RGB32);
      image.fill(Qt::red);
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      // The gate answers in JSON, so the PNG bytes travel as base64 text.
      return json{{"image", png.toBase64().toStdString()}};
    });
    pellix::lt::signInOverGate(session);
    live = std::make_unique<LiveChats>(session, nullptr);
  }
  void TearDown() override {
    view.reset();
    server.close();
    spinFor(30);
  }
  FakeGate server;
  ZulipSession session{server.gate()};
  std::unique_ptr<LiveChats> live;
};

TEST_F(PhotoView, FetchesAgainWhenTheAddressChanges) {
  AvatarBook& book = live->avatars();
  book.registerAvatar(3, QStringLiteral("/user_avatars/2/old.png"));
  // Taken after the first registration, so the comparison at the end covers the address change
  // alone.
  const quint64 generation = book.generation();
  ASSERT_TRUE(load("UserPhoto.qml",
                   {{"book", QVariant::fromValue(static_cast<QObject*>(&book))},
                    {"userId", 3},
                    {"name", QString::fromUtf8("Ира\u00A0Смирнова")},
                    {"size", 64}},
                   QSize(64, 64)));
  spinFor(200);  // the old address has no file: the initials stay
  EXPECT_EQ(find("photo-3"), nullptr);
  book.registerAvatar(3, QStringLiteral("/user_avatars/2/new.png"));
  // The photo item was absent a moment ago, so its appearance means that the view asked for the
  // new address by itself, without being reloaded.
  EXPECT_NE(waitFor("photo-3"), nullptr);
  EXPECT_EQ(book.generation(), generation);
}

TEST_F(PieceViews, FacesRender) {
  ASSERT_TRUE(load("ChatAvatar.qml", {{"title", "Ира Смирнова"}, {"tone", 2}}, QSize(45, 45)));
  shot("chat-avatar-direct");
  // The second piece gets a view with its own engine. Import paths belong to the engine, so the
  // path set in SetUp has to be added again.
  view = std::make_unique<QQuickView>();
  view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
  // No book is passed, so there is no source for a photo and the piece draws the initials from the
  // name.
  ASSERT_TRUE(load("UserPhoto.qml", {{"userId", 13}, {"name", "Борис Котов"}, {"size", 64}}, QSize(64, 64)));
  shot("user-photo-initials");
}

}  // namespace

#include "ui_test.moc"
