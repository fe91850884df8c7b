// The real thread view in the running workspace over the hand-answered gate,
// with a message in the server's rendered HTML carrying every kind of
// formatted content, its reaction chips and an upload tile, pictured in
// both themes; the struck and linked runs are checked in the picture itself.
#include "app_appearance.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"
#include "navigator.h"
#include "workspace.h"

#include "harness/items.h"
#include "harness/live_gate.h"
#include "harness/pictures.h"
#include "harness/text.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <map>

using namespace pellix;
using namespace pellix::screens;

namespace {

using namespace pellix::screens::testing;

constexpr qint64 kOwnId = 7;  // the hand-answered gate's signed-in user

const QByteArray kWindow =
    pellix::screens::testing::routeWindowQml({.width = 1100, .height = 900, .followTheme = true});

// As the server renders it: a heading, marked-up paragraphs, a quote,
// inline code and a code block, a mention, a link, a list, an emoji and an
// uploaded file.
const char* kFormatted =
    "<h1>План релиза 2.4</h1>\n"
    "<p>Коллеги, по итогам встречи: <strong>жирный</strong>, <em>курсив</em> и <del>зачёркнутый</del> текст.</p>\n"
    "<blockquote>\n<p>Релиз переносим на пятницу, тесты должны пройти до четверга.</p>\n</blockquote>\n"
    "<p><span class=\"user-mention\" data-user-id=\"7\">@Анна Петрова</span>, проверь сборку командой "
    "<code>make check</code>, подробности в <a href=\"https://docs.example.org/release/checklist\">чек-листе</a> "
    "<span aria-label=\"tada\" class=\"emoji emoji-1f389\" role=\"img\" title=\"tada\">:tada:</span></p>\n"
    "<ul>\n<li>Сборка под Windows</li>\n<li>Ревью кода</li>\n</ul>\n"
    "<div class=\"codehilite\" data-code-language=\"Bash\"><pre><span></span><code>$ ./scripts/test.sh\n"
    "all tests passed\n</code></pre></div>\n"
    "<p><a href=\"/user_uploads/2/4e/Xy7Q/plan-reliza.pdf\">plan-reliza.pdf</a></p>";

nlohmann::json message(qint64 id, qint64 sender, std::string content, nlohmann::json reactions) {
  return {{"id", id},
          {"type", "stream"},
          {"sender_id", sender},
          {"sender_full_name", sender == kOwnId ? "Анна Петрова" : "Борис Котов"},
          {"stream_id", 1},
          {"display_recipient", "общий"},
          {"subject", "План"},
          {"content", std::move(content)},
          {"content_type", "text/html"},
          {"timestamp", 1766300000 + id},
          {"flags", nlohmann::json::array({"read"})},
          {"reactions", std::move(reactions)}};
}

// How far `pixel` goes from `paper` towards `ink`: 0 none, 1 all the way.
double inkShare(QColor pixel, QColor ink, QColor paper) {
  const double dr = ink.redF() - paper.redF(), dg = ink.greenF() - paper.greenF(), db = ink.blueF() - paper.blueF();
  const double along = (pixel.redF() - paper.redF()) * dr + (pixel.greenF() - paper.greenF()) * dg +
                       (pixel.blueF() - paper.blueF()) * db;
  return qBound(0.0, along / (dr * dr + dg * dg + db * db), 1.0);
}

// The rows between `top` and `bottom` that a line of `ink` crosses from
// `left` to `right`: nearly every column inked, the gaps between glyphs
// included. A line that falls between two rows counts in both together.
QList<int> crossedRows(const QImage& image, int left, int right, int top, int bottom, QColor ink, QColor paper) {
  QList<int> rows;
  for (int y = top; y <= bottom; ++y) {
    int inked = 0;
    for (int x = left; x <= right; ++x)
      if (inkShare(image.pixelColor(x, y), ink, paper) + inkShare(image.pixelColor(x, y + 1), ink, paper) >= 0.6)
        ++inked;
    if (inked >= 0.95 * (right - left + 1)) rows.push_back(y);
  }
  return rows;
}

class ThreadShots : public ::testing::TestWithParam<ThemeMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    session = std::make_unique<ZulipSession>(gate.gate());
    signInOverGate(*session);
    hub = std::make_unique<LiveChats>(*session, nullptr);
    const nlohmann::json thumbs = {
        {"emoji_name", "thumbs_up"}, {"emoji_code", "1f44d"}, {"reaction_type", "unicode_emoji"}, {"user_id", 9}};
    const nlohmann::json heart = {
        {"emoji_name", "heart"}, {"emoji_code", "2764"}, {"reaction_type", "unicode_emoji"}, {"user_id", kOwnId}};
    const nlohmann::json messages = nlohmann::json::array(
        {message(201, 9, kFormatted, nlohmann::json::array({thumbs, heart})),
         message(202, kOwnId, "<p>Принято, <strong>смотрю</strong>.</p>", nlohmann::json::array())});
    gate.setResponder([messages](const lt::GateRequest& r) -> std::optional<nlohmann::json> {
      if (r.is("GET", "messages"))
        return nlohmann::json{{"result", "success"}, {"msg", ""}, {"messages", messages}, {"found_oldest", true}};
      return std::nullopt;
    });
    hub->refresh();
    ASSERT_TRUE(lt::spinUntil([&] { return chat() != nullptr && chat()->entries.size() == 2; }));

    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs, GetParam());
    navigator = std::make_unique<Navigator>();
    WorkspaceSetup setup;
    setup.realm = QUrl("https://chat.pellix.test");
    setup.preferences = prefs.get();
    setup.appearance = appearance.get();
    setup.live = hub.get();
    workspace = homeWorkspace(*navigator, setup);

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    failOnWarnings(*engine);
    window = makeWindow(*engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("navigator"), QVariant::fromValue(navigator.get())},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    ASSERT_NE(window, nullptr);
  }

  void TearDown() override {
    engine.reset();
    navigator.reset();  // takes the workspace with it
    // Requests the test never answers fail, so no waiting step outlives it.
    failWaiting(gate, hub.get());
  }

  ConversationPtr chat() const { return hub->history().conversations().value(u("stream:1:план")); }
  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  void shot(const QString& name) {
    lt::settle(300);
    const QString theme = GetParam() == ThemeMode::Dark ? u("dark") : u("light");
    saveShot(window, u(PELLIX_SHOT_DIR "/") + name + u("-") + theme + u(".png"));
  }

  QTemporaryDir dir;
  lt::FakeGate gate;
  std::unique_ptr<ZulipSession> session;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Navigator> navigator;
  Workspace* workspace = nullptr;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_P(ThreadShots, EveryKindOfFormattedContentInTheThread) {
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("workspace")) != nullptr; }));
  workspace->open(chat());
  QQuickItem* formatted = nullptr;
  ASSERT_TRUE(lt::spinUntil([&] { return (formatted = find(u("formatted-201"))) != nullptr; }));
  QQuickItem* text = nullptr;
  ASSERT_TRUE(lt::spinUntil([&] { return (text = findItem(formatted, u("message-text"))) != nullptr; }));
  auto* quick = text->property("textDocument").value<QQuickTextDocument*>();
  ASSERT_NE(quick, nullptr);
  const QString shown = quick->textDocument()->toPlainText();
  for (const char* part :
       {"План релиза 2.4", "зачёркнутый", "Релиз переносим на пятницу", "@Анна Петрова", "make check", "чек-листе", "🎉",
        "Сборка под Windows", "Ревью кода", "./scripts/test.sh", "all tests passed"})
    EXPECT_TRUE(shown.contains(u(part))) << part << " in:\n" << shown.toStdString();
  // The link is shown by its text, its address never in the clear text.
  EXPECT_FALSE(shown.contains(u("docs.example.org")));
  // The marks reach the document: struck, bold and italic runs, the link.
  std::map<QString, QTextCharFormat> formats;
  for (QTextBlock b = quick->textDocument()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) formats[it.fragment().text().trimmed()] = it.fragment().charFormat();
  EXPECT_TRUE(formats[u("зачёркнутый")].fontStrikeOut());
  EXPECT_EQ(formats[u("жирный")].fontWeight(), QFont::Bold);
  EXPECT_TRUE(formats[u("курсив")].fontItalic());
  EXPECT_EQ(formats[u("чек-листе")].anchorHref(), u("https://docs.example.org/release/checklist"));

  // The chips under the message and the upload's tile.
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("react-201-1f44d")) && find(u("react-201-2764")); }));
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("tile-201-0")) != nullptr; }));
  ASSERT_NE(find(u("formatted-202")), nullptr);
  shot(u("thread-formatted"));

  // Drawn, not only formatted: the struck run is crossed at its middle, the
  // link is underlined below its baseline, a bold run has neither. Checked
  // after the bubble behind the text has repainted, which keeps a selection
  // made in the text.
  const int review = quick->textDocument()->toPlainText().indexOf(u("Ревью кода"));
  ASSERT_GE(review, 0);
  QMetaObject::invokeMethod(text, "select", Q_ARG(int, review), Q_ARG(int, review + 10));
  find(u("bubble-201"))->setProperty("topRight", 4);
  lt::settle(300);
  EXPECT_EQ(text->property("selectedText").toString(), u("Ревью кода"));
  const QImage image = window->grabWindow();
  ASSERT_FALSE(image.isNull());
  const double scale = image.devicePixelRatio();
  const QColor paper = find(u("bubble-201"))->property("fill").value<QColor>();
  const QColor textColor = text->property("color").value<QColor>();
  enum class Mark { none, middle, below };
  const struct {
    const char* run;
    Mark mark;
  } cases[] = {{"зачёркнутый", Mark::middle}, {"чек-листе", Mark::below}, {"жирный", Mark::none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    QTextDocument* doc = quick->textDocument();
    const int start = doc->toPlainText().indexOf(u(c.run));
    ASSERT_GE(start, 0);
    const int end = start + u(c.run).size();
    const QTextBlock block = doc->findBlock(start);
    const QTextLine line = block.layout()->lineForTextPosition(start - block.position());
    ASSERT_TRUE(line.isValid());
    ASSERT_LE(end - block.position(), line.textStart() + line.textLength()) << "the run stays on one line";
    QRectF first, last;
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, start));
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, last), Q_ARG(int, end));
    // The line's baseline in the window, from the cursor's box on it.
    const QPointF origin = text->mapToScene(first.topLeft());
    const double baseline = origin.y() + line.ascent();
    const int left = qCeil((origin.x() + 1) * scale);
    const int right = qFloor((text->mapToScene(last.topLeft()).x() - 2) * scale);
    ASSERT_GT(right - left, 20);
    const QColor ink = formats[u(c.run)].hasProperty(QTextFormat::ForegroundBrush)
                           ? formats[u(c.run)].foreground().color()
                           : textColor;
    const QList<int> middle = crossedRows(image, left, right, qRound((baseline - line.ascent() * 0.6) * scale),
                                          qRound((baseline - line.ascent() * 0.15) * scale), ink, paper);
    const QList<int> below = crossedRows(image, left, right, qRound(baseline * scale),
                                         qRound((baseline + line.descent() + 1) * scale), ink, paper);
    EXPECT_EQ(!middle.isEmpty(), c.mark == Mark::middle) << "rows crossed mid-glyph: " << middle.size();
    EXPECT_EQ(!below.isEmpty(), c.mark == Mark::below) << "rows crossed below the baseline: " << below.size();
  }
}

// The menu of the bottom bubble, opened by a click on its actions button,
// lies wholly inside the window, every entry reachable. A secondary click on
// the message text opens exactly one menu: the message menu, or the text's
// copy menu when text is selected there.
TEST_P(ThreadShots, TheMenuOnTheBottomBubbleStaysInsideAndOneClickOpensOneMenu) {
  window->requestActivate();
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("workspace")) != nullptr && window->isActive(); }));
  workspace->open(chat());
  QQuickItem* actions = nullptr;
  ASSERT_TRUE(lt::spinUntil([&] { return (actions = find(u("actions-202"))) != nullptr; }));
  lt::settle(300);
  QQuickItem* scene = window->contentItem();
  const auto shownLines = [&] {
    QList<QQuickItem*> out;
    searchItem(scene, [&](QQuickItem* i) {
      const QString name = i->objectName();
      if ((name.startsWith(u("menu-")) && name != u("menu-dialogs")) || name.startsWith(u("quick-"))) out.append(i);
      return false;
    });
    return out;
  };
  const auto closeMenus = [&] { QTest::keyClick(window, Qt::Key_Escape); };
  const auto centre = [](QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };

  QTest::mouseClick(window, Qt::LeftButton, {}, centre(actions));
  ASSERT_TRUE(lt::spinUntil([&] { return !shownLines().isEmpty(); }));
  lt::settle(400);  // the lines lay out, the popup ends its entry
  const QRectF inside(0, 0, window->width(), window->height());
  const QList<QQuickItem*> lines = shownLines();
  EXPECT_GE(lines.size(), 8);
  for (QQuickItem* line : lines) {
    const QRectF r = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
    EXPECT_TRUE(inside.contains(r)) << line->objectName().toStdString() << " at " << r.top() << ".." << r.bottom()
                                    << " in a window " << window->height() << " high";
  }
  shot(u("message-menu-bottom"));
  closeMenus();
  ASSERT_TRUE(lt::spinUntil([&] { return shownLines().isEmpty(); }));

  QQuickItem* text = nullptr;
  ASSERT_TRUE(lt::spinUntil([&] { return (text = findItem(find(u("formatted-201")), u("message-text"))) != nullptr; }));
  const auto textMenuShown = [&] { return findItem(scene, u("text-copy")) != nullptr; };
  QTest::mouseClick(window, Qt::RightButton, {}, text->mapToScene(QPointF(40, 12)).toPoint());
  ASSERT_TRUE(lt::spinUntil([&] { return !shownLines().isEmpty(); }));
  lt::settle(200);
  EXPECT_FALSE(textMenuShown());
  closeMenus();
  ASSERT_TRUE(lt::spinUntil([&] { return shownLines().isEmpty(); }));

  QMetaObject::invokeMethod(text, "select", Q_ARG(int, 0), Q_ARG(int, 6));
  QTest::mouseClick(window, Qt::RightButton, {}, text->mapToScene(QPointF(40, 12)).toPoint());
  ASSERT_TRUE(lt::spinUntil(textMenuShown));
  lt::settle(200);
  EXPECT_TRUE(shownLines().isEmpty()) << "the message menu opened under the text's copy menu";
  closeMenus();
}

INSTANTIATE_TEST_SUITE_P(Themes, ThreadShots, ::testing::Values(ThemeMode::Light, ThemeMode::Dark),
                         [](const auto& info) { return info.param == ThemeMode::Dark ? "dark" : "light"; });

}  // namespace
