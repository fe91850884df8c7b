// The workspace views offscreen, in the demonstration mode, driven by their
// controls' object names. One screenshot per screen goes to the build
// directory for a person to look at.
#include "app_appearance.h"
#include "core/local_lab.h"
#include "navigator.h"
#include "workspace.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/pictures.h"
#include "harness/text.h"
#include "harness/waits.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;

namespace {

using namespace pellix::screens::testing;

const QByteArray kWindow = pellix::screens::testing::routeWindowQml();

// The demonstration workspace in a QML window. The navigator owns the workspace, the engine shows
// it, and tests act mostly through items found by object name while reading results from the items
// and from the workspace's own objects. Items appear and vanish as the event loop runs, so a check
// that follows an action usually spins until its condition holds.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs);
    navigator = std::make_unique<Navigator>();
    WorkspaceSetup setup;
    // No live hub is set, which leaves the workspace with its demonstration data.
    setup.realm = LocalLab::originA();
    setup.preferences = prefs.get();
    setup.appearance = appearance.get();
    workspace = homeWorkspace(*navigator, setup);

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    // Must come before the window is made, so that warnings from loading the QML count too.
    failOnWarnings(*engine);
    window = makeWindow(*engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("navigator"), QVariant::fromValue(navigator.get())},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_NE(waitFor("workspace"), nullptr);
  }
  void TearDown() override {
    // The engine goes first because its items still refer to the navigator, the appearance and the
    // workspace.
    engine.reset();
    navigator.reset();  // takes the workspace with it
  }

  // Looks once and gives null when the item is not there at this moment; waitFor() below keeps
  // looking until its time runs out, and then also gives null.
  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  QQuickItem* waitFor(const char* name, int ms = 5000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(u(name))) != nullptr; }, ms);
    return found;
  }
  // A visible conversation row by its title.
  QQuickItem* row(const char* title) const {
    QQuickItem* found = nullptr;
    spinUntil(
        [&] {
          // Row object names share the prefix chat-, so the title property tells which
          // conversation it is.
          found = searchItem(window->contentItem(), [&](QQuickItem* i) {
            return i->objectName().startsWith(u("chat-")) && i->property("title").toString() == u(title);
          });
          return found != nullptr;
        },
        3000);
    return found;
  }
  static void click(QQuickItem* button) { clickItem(button); }
  void type(const char* field, const QString& text) { typeInto(window, find(u(field)), text, field); }
  // What a text item shows: the plain text of a rich text document, else `text`.
  static QString shownText(QQuickItem* item) {
    // A rich text item's text property can hold markup, so the document is asked for its plain
    // text.
    if (auto* doc = item->property("textDocument").value<QQuickTextDocument*>())
      if (doc->textDocument()) return doc->textDocument()->toPlainText();
    return item->property("text").toString();
  }
  QString text(const char* name) const {
    QQuickItem* item = find(u(name));
    // A missing item reads as an empty string, so a spin loop can poll a name before its item
    // exists.
    return item ? item->property("text").toString() : QString();
  }
  void shot(const QString& name) {
    // Gives running transitions and a fresh layout time to finish before the picture is taken.
    spinFor(200);
    // PELLIX_SHOT_DIR has to be a string literal: it is joined to the slash at compile time.
    saveShot(window, u(PELLIX_SHOT_DIR "/") + name + u(".png"));
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Navigator> navigator;
  // Owned by the navigator; not valid after that is reset.
  Workspace* workspace = nullptr;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_F(Views, DemoListThreadAndSendInTheWideLayout) {
  ASSERT_NE(waitFor("desktop-rail"), nullptr);
  EXPECT_NE(find(u("rail-logo")), nullptr);
  EXPECT_EQ(text("pane-title"), u("Чаты"));
  EXPECT_NE(find(u("chat-filters")), nullptr);
  ASSERT_NE(row("Архив релизов"), nullptr);
  ASSERT_NE(row("Иконки"), nullptr);
  EXPECT_EQ(find(u("thread")), nullptr);
  shot(u("workspace-list"));

  click(row("Иконки"));
  ASSERT_NE(waitFor("thread"), nullptr);
  EXPECT_EQ(text("thread-title"), u("Иконки"));
  EXPECT_EQ(text("thread-subtitle"), u("# Дизайн · Демо"));
  ASSERT_NE(waitFor("message-slot"), nullptr);
  shot(u("thread-open"));

  type("message-input", u("Смотрится отлично"));
  // Typing writes through to the conversation's draft, before a send.
  EXPECT_EQ(workspace->selected()->draft, u("Смотрится отлично"));
  click(find(u("send")));
  // The conversation starts with one entry, so two means the sent one has arrived.
  ASSERT_TRUE(spinUntil([&] { return workspace->selected()->entries.size() == 2; }));
  EXPECT_EQ(workspace->selected()->entries.last().text, u("Смотрится отлично"));
  EXPECT_TRUE(spinUntil([&] { return text("message-input").isEmpty(); }));
  // The model can have the entry before the view has made its bubble, so this is a second wait.
  // Bubbles share the name message-text and are told apart by what they show.
  const bool shown = spinUntil([&] {
    return searchItem(window->contentItem(), [](QQuickItem* i) {
             return i->objectName() == u("message-text") && shownText(i) == u("Смотрится отлично");
           }) != nullptr;
  });
  EXPECT_TRUE(shown);
  // The list shows the conversation first now.
  EXPECT_EQ(workspace->book().chats.first()->title, u("Иконки"));
  shot(u("thread-sent"));

  click(row("Архив релизов"));
  // The thread pane is already open with another conversation, so waiting for the item would pass
  // at once; the title shows that the switch is done.
  ASSERT_TRUE(spinUntil([&] { return text("thread-title") == u("Архив релизов"); }));
  EXPECT_NE(waitFor("attachment-9998"), nullptr);  // the newest entries are on screen
  EXPECT_NE(find(u("actions-10000")), nullptr);
  shot(u("thread-long"));
}

// The bubbles of an open thread follow a theme switch at once: light to dark
// must not leave light bubbles under the dark palette's light text.
TEST_F(Views, OpenThreadFollowsATheme) {
  click(row("Иконки"));
  ASSERT_NE(waitFor("thread"), nullptr);
  QQuickItem* box = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    return (box = searchItem(window->contentItem(),
                             [](QQuickItem* i) { return i->objectName().startsWith(u("bubble-")); })) != nullptr;
  }));
  // Lightness runs from 0 to 255. The light fill must be above 160 and the dark one below 110, so
  // no one colour meets both checks.
  const QColor light = box->property("fill").value<QColor>();
  EXPECT_GT(light.lightness(), 160);
  appearance->chooseTheme(ThemeMode::Dark);
  // Reads the same item again after the switch: the bubble on screen must change in place, and a
  // new one in dark colours would not do.
  const auto fill = [&] { return box->property("fill").value<QColor>(); };
  EXPECT_TRUE(spinUntil([&] { return fill().lightness() < 110; })) << fill().name().toStdString();
  EXPECT_EQ(fill(), workspace->thread()->decoration(false, false).value(u("fill")).value<QColor>());
  shot(u("thread-dark"));
}

// At the narrowest wide window the thread pane is narrower than the window's
// bubble rule: no bubble, time or actions button may run past the pane.
TEST_F(Views, BubblesStayInsideANarrowPane) {
  window->setWidth(820);
  // 820 still counts as wide, while the 600 of the narrow layout test does not.
  ASSERT_TRUE(spinUntil([&] { return workspace->wide(); }));
  click(row("Архив релизов"));
  ASSERT_NE(waitFor("messages"), nullptr);
  const QString line = u("Длинное сообщение, которое должно переноситься внутри своего пузыря и не уходить за край. ");
  QString longText;
  for (int i = 0; i < 4; ++i) longText += line;
  workspace->selected()->draft.clear();
  type("message-input", longText.trimmed());
  click(find(u("send")));
  // The line ends in a space, so the joined text does too; what is sent is compared in trimmed
  // form.
  ASSERT_TRUE(spinUntil([&] { return workspace->selected()->entries.last().text == longText.trimmed(); }));
  const qint64 sentId = workspace->selected()->entries.last().id;
  QQuickItem* list = nullptr;
  QQuickItem* box = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    list = find(u("messages"));
    // The search stays inside the list, and the list itself is looked up anew on each turn because
    // it may not be there yet.
    box = list ? findItem(list, u("bubble-") + QString::number(sentId)) : nullptr;
    return box != nullptr;
  }));
  spinFor(400);  // the formatted text lays out
  const auto inList = [&](QQuickItem* item) {
    return item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
  };
  const auto bubbles = [&] {
    QList<QQuickItem*> out;
    // Returning false makes the search go on, so it visits the whole tree and serves here as a
    // collector.
    searchItem(list, [&](QQuickItem* i) {
      if ((i->objectName().startsWith(u("bubble-")) || i->objectName().startsWith(u("actions-"))) && i->isVisible())
        out.append(i);
      return false;
    });
    return out;
  };
  // Without a lower bound the loop below could pass by finding nothing to measure.
  ASSERT_GE(bubbles().size(), 4);
  for (QQuickItem* item : bubbles()) {
    const QRectF r = inList(item);
    EXPECT_GE(r.left(), 0) << item->objectName().toStdString();
    // Half a pixel is allowed for fractional positions.
    EXPECT_LE(r.right(), list->width() + 0.5)
        << item->objectName().toStdString() << " ends at " << r.right() << " in a list " << list->width() << " wide";
  }
  shot(u("thread-narrow-pane"));
}

// After a send the list ends on the whole new bubble, its time row included.
TEST_F(Views, ASendEndsTheListOnTheWholeNewBubble) {
  click(row("Архив релизов"));
  ASSERT_NE(waitFor("messages"), nullptr);
  spinFor(300);
  type("message-input", u("Check the send from the window"));
  // Sends with the Return key, where the tests above click the button.
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(
      spinUntil([&] { return workspace->selected()->entries.last().text == u("Check the send from the window"); }));
  const qint64 sentId = workspace->selected()->entries.last().id;
  QQuickItem* list = find(u("messages"));
  QQuickItem* box = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (box = findItem(list, u("bubble-") + QString::number(sentId))) != nullptr; }));
  spinFor(400);
  // The rectangle is in the list's own coordinates, scroll position included: a bottom beyond the
  // list's height means part of the bubble is cut off below.
  const QRectF sent = box->mapRectToItem(list, QRectF(0, 0, box->width(), box->height()));
  EXPECT_LE(sent.bottom(), list->height() + 0.5)
      << "the new bubble ends at " << sent.bottom() << " below a list " << list->height() << " high";
}

TEST_F(Views, NarrowLayoutShowsTheThreadOverTheList) {
  window->setWidth(600);
  ASSERT_TRUE(spinUntil([&] { return !workspace->wide(); }));
  EXPECT_EQ(find(u("desktop-rail")), nullptr);
  ASSERT_NE(waitFor("tab-2"), nullptr);
  shot(u("narrow-list"));

  click(row("Сборка 2.4"));
  ASSERT_NE(waitFor("thread-back"), nullptr);
  EXPECT_TRUE(workspace->threadOpen());
  shot(u("narrow-thread"));
  click(find(u("thread-back")));
  ASSERT_TRUE(spinUntil([&] { return !workspace->threadOpen(); }));
  EXPECT_NE(row("Сборка 2.4"), nullptr);

  click(find(u("tab-2")));
  ASSERT_TRUE(spinUntil([&] { return text("pane-title") == u("Входящие"); }));
  EXPECT_EQ(find(u("chat-filters")), nullptr);
  EXPECT_NE(row("Елена Смирнова"), nullptr);
  shot(u("narrow-inbox"));
}

TEST_F(Views, SearchFiltersTheList) {
  type("search", u("продажи"));
  ASSERT_TRUE(spinUntil([&] { return workspace->conversations()->rowCount() == 2; }));
  // This title does not contain the word typed, so the match comes from something else in the
  // conversation.
  EXPECT_NE(row("Новые клиенты"), nullptr);
  EXPECT_NE(waitFor("search-clear"), nullptr);
  shot(u("workspace-search"));
  type("search", u("нет такого"));
  ASSERT_NE(waitFor("list-empty"), nullptr);
  EXPECT_EQ(text("list-empty"), u("Ничего не найдено"));
  click(find(u("search-clear")));
  // Clearing brings back the full 12 demonstration rows, from the 2 that matched the first search.
  EXPECT_TRUE(spinUntil([&] { return workspace->conversations()->rowCount() == 12; }));
}

// The demo with the other screens' pieces: formatted messages with user
// photos in the thread, conversation avatars in the list, the favorites pane
// and the settings body in their tabs, the wallpaper behind the thread.
TEST_F(Views, DemoShowsTheOtherScreensPieces) {
  ASSERT_NE(waitFor("desktop-rail"), nullptr);
  EXPECT_TRUE(spinUntil([&] {
    // An empty avatar item does not count: something must have been put into it.
    return searchItem(window->contentItem(), [](QQuickItem* i) {
             return i->objectName().startsWith(u("avatar-")) && i->childItems().size() > 0;
           }) != nullptr;
  }));

  click(row("Сборка 2.4"));
  ASSERT_TRUE(spinUntil([&] { return text("thread-title") == u("Сборка 2.4"); }));
  // A copy, so id and text stay as they were when the entry is starred further down.
  const Entry first = workspace->selected()->entries.first();
  const QString formatted = u("formatted-") + QString::number(first.id);
  QQuickItem* body = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (body = find(formatted)) != nullptr; }));
  // Searched inside this one entry's body, since other bubbles use the same object name.
  QQuickItem* message = searchItem(body, [](QQuickItem* i) { return i->objectName() == u("message-text"); });
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(spinUntil([&] { return shownText(message) == first.text; })) << shownText(message).toStdString();
  EXPECT_NE(find(u("photo-") + QString::number(first.id)), nullptr);  // another sender, in a channel
  EXPECT_NE(find(u("wallpaper")), nullptr);
  shot(u("pieces-thread"));

  // A starred entry is listed in the favorites tab.
  workspace->toggleDemo(workspace->selected(), first);
  click(find(u("tab-3")));
  ASSERT_TRUE(spinUntil([&] { return text("pane-title") == u("Избранное"); }));
  ASSERT_NE(waitFor("favorites-pane"), nullptr);
  EXPECT_NE(waitFor(("favorite-" + std::to_string(first.id)).c_str()), nullptr);
  EXPECT_EQ(find(u("chat-filters")), nullptr);
  shot(u("pieces-favorites"));

  // The demo's channels tab is the list grouped by channel.
  click(find(u("tab-1")));
  ASSERT_TRUE(spinUntil([&] { return text("pane-title") == u("Каналы"); }));
  EXPECT_EQ(find(u("favorites-pane")), nullptr);
  // With a live hub the same tab gives Body::ChannelPane instead.
  EXPECT_EQ(workspace->body(), Workspace::Body::Conversations);
  shot(u("pieces-channels-demo"));

  click(find(u("tab-4")));
  ASSERT_TRUE(spinUntil([&] { return text("pane-title") == u("Настройки"); }));
  ASSERT_NE(waitFor("settings-tab"), nullptr);
  EXPECT_NE(waitFor("settings-profile"), nullptr);
  shot(u("pieces-settings"));
}

// Tapping a demo attachment opens the demo document page over the workspace.
TEST_F(Views, ADemoAttachmentOpensItsDocumentPage) {
  click(row("Архив релизов"));
  ASSERT_TRUE(spinUntil([&] { return text("thread-title") == u("Архив релизов"); }));
  ASSERT_NE(waitFor("attachment-9998"), nullptr);
  // Asks the thread directly by attachment id; the item itself is only waited for above.
  workspace->thread()->openAttachment(9998);
  // Depth 2 is the workspace with the document page over it.
  ASSERT_TRUE(spinUntil([&] { return navigator->depth() == 2; }));
  spinFor(500);
  shot(u("pieces-document"));
  EXPECT_TRUE(navigator->back());
  EXPECT_TRUE(spinUntil([&] { return navigator->depth() == 1; }));
  // The closed route goes by deferred deletion, which ends the push.
  spinFor(200);
  // Deferred deletions are delivered here, while the engine and the navigator still exist, and not
  // left for TearDown.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  spinFor(50);
}

}  // namespace
