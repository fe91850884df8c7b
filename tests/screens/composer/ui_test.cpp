// The composer's view offscreen over a live composer (hand-answered gate,
// hand-moved uploads): typing, attachments with a running upload and a
// quote, the stop button, and sending. Screenshots go to the build
// directory for a person to look at.
#include "app_appearance.h"
#include "composer.h"
#include "core/live_chats.h"
#include "core/session.h"
#include "fake_gate.h"
#include "held_files.h"
#include "live_support.h"

#include "harness/appearance.h"
#include "harness/input.h"
#include "harness/items.h"
#include "harness/live_gate.h"
#include "harness/pictures.h"
#include "harness/text.h"
#include "harness/window.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using lt::FakeGate;
using nlohmann::json;

namespace {

using namespace pellix::screens::testing;

// The two required properties have no default, so the window can't be created unless open() passes
// both. The Material colours are bound to `appearance`, so the theme chosen there reaches the
// controls as well as the view.
const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens
import Pellix.Composer

ApplicationWindow {
    id: window
    required property Composer composer
    required property AppAppearance appearance
    width: 720
    height: 520
    visible: true
    Material.theme: appearance.dark ? Material.Dark : Material.Light
    Material.primary: appearance.primary
    Material.accent: appearance.primary
    color: appearance.surface
    ComposerView {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        composer: window.composer
        appearance: window.appearance
        windowWidth: window.width
        windowHeight: window.height
    }
}
)";

// Copies the gate's routes and swaps in the given upload transport; the gate passed in stays as it
// was. Message requests therefore still arrive at the FakeGate, while uploads wait in HeldFiles.
RouteGate withFiles(const RouteGate& gate, std::shared_ptr<UploadTransport> files) {
  RouteGate::Routes routes = gate.routes();
  routes.files = std::move(files);
  return RouteGate(std::move(routes));
}

// The demo's onSend has to return a task, and this one is finished as soon as it is called.
QCoro::Task<> nothing() { co_return; }

// The parameters are taken by value because a coroutine keeps copies of them in its frame, so the
// conversation and the text outlive the caller across the co_await. The hub is a plain pointer and
// has to outlive the send.
QCoro::Task<> sendThrough(LiveChats* hub, ConversationPtr chat, QString text) {
  co_await hub->send(std::move(chat), std::move(text));
}

class ComposerView : public ::testing::Test {
 protected:
  // The session is signed in before the hub is built on it. The settings live in the temporary
  // directory, so a theme chosen by one test doesn't reach another.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    signInOverGate(session);
    hub = std::make_unique<LiveChats>(session, nullptr);
    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs);
  }

  // A composer over the live data, or the demo's when `live` is false.
  void open(bool live = true, bool dark = false) {
    // Chosen before the window exists, so the first frame already has the right colours.
    appearance->chooseTheme(dark ? ThemeMode::Dark : ThemeMode::Light);
    Composer::Setup setup;
    setup.conversation = live ? chat : demoChat;
    setup.live = live ? hub.get() : nullptr;
    // Local copies let the send callback hold the hub pointer and a share of the conversation
    // instead of the fixture.
    LiveChats* hubPtr = hub.get();
    ConversationPtr conversation = chat;
    if (live)
      setup.onSend = [hubPtr, conversation](QString text) {
        return sendThrough(hubPtr, conversation, std::move(text));
      };
    else
      setup.onSend = [](QString) { return QCoro::Task<>(nothing()); };
    setup.notice = [this](QString text) { notices.append(text); };
    composer = std::make_unique<Composer>(std::move(setup), Composer::Frame{});

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    // Installed before the QML is loaded, so it is in place for warnings raised while the window
    // is built.
    failOnWarnings(*engine);
    window = makeWindow(*engine, kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))),
                        {{u("composer"), QVariant::fromValue(composer.get())},
                         {u("appearance"), QVariant::fromValue(appearance.get())}});
    // A fatal assertion leaves just this helper, not the test, which is why the tests wrap open()
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(lt::spinUntil([&] { return find(u("message-input")) != nullptr; }));
  }

  void TearDown() override {
    // The order matters: the window's bindings read the composer through a plain pointer, so the
    // engine goes first. The held uploads and requests are ended last, while the hub is still
    // alive.
    engine.reset();
    composer.reset();
    ct::endHeld(*files, gate, hub.get());
  }

  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  static void click(QQuickItem* button) { clickItem(button); }
  void type(const char* field, const QString& text) { typeInto(window, find(u(field)), text, field); }
  // A missing item reads as an empty string, so a comparison with a real text fails instead of
  // crashing on null.
  QString text(const QString& name) const {
    QQuickItem* item = find(name);
    return item ? item->property("text").toString() : QString();
  }
  void shot(const QString& name) {
    lt::settle(300);
    saveShot(window, u(PELLIX_SHOT_DIR "/") + name + u(".png"));
  }
  // A small real photo, so the row shows its local thumbnail.
  QUrl photo(const QString& name) {
    // QImage::save picks the format from the file name's suffix, so `name` needs one Qt can write,
    // such as .png. The painter is ended before the image is saved.
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor(0x2a, 0x8c, 0x6e));
    QPainter p(&image);
    p.fillRect(40, 40, 120, 120, QColor(0xf2, 0xc1, 0x4e));
    p.end();
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path));
    return QUrl::fromLocalFile(path);
  }
  // Resizing gives the file its length without writing any content; the size is what the tests
  // look at.
  QUrl file(const QString& name, qint64 size) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return QUrl::fromLocalFile(f.fileName());
  }

  FakeGate gate;
  // Has to stay above `session`, whose initialiser reads both `gate` and `files`; members are
  // initialised in the order they are declared.
  std::shared_ptr<ct::HeldFiles> files = std::make_shared<ct::HeldFiles>();
  ZulipSession session{withFiles(gate.gate(), files)};
  std::unique_ptr<LiveChats> hub;
  // The destination's topic is what the placeholder names. demoChat has none and gets the general
  // placeholder.
  ConversationPtr chat =
      std::make_shared<Conversation>(u("Релиз"), u("общий"), 0, 0, QList<Entry>{}, Destination(u("Релиз"), 1));
  ConversationPtr demoChat = std::make_shared<Conversation>(u("Вера"), std::nullopt, 0, 0, QList<Entry>{});
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Composer> composer;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QStringList notices;
};

TEST_F(ComposerView, TypingAttachingAndSending) {
  ASSERT_NO_FATAL_FAILURE(open());
  QQuickItem* input = find(u("message-input"));
  EXPECT_EQ(input->property("placeholderText").toString(), u("В тему «Релиз»"));
  ASSERT_NE(find(u("send")), nullptr);
  EXPECT_FALSE(find(u("send"))->isEnabled());
  EXPECT_EQ(find(u("attachment-list")), nullptr);
  shot(u("composer-empty"));

  type("message-input", u("Сборка готова"));
  EXPECT_EQ(composer->input(), u("Сборка готова"));
  EXPECT_EQ(chat->draft, u("Сборка готова"));
  EXPECT_TRUE(find(u("send"))->isEnabled());

  // The attach button opens the file dialog; what it accepts goes back.
  QObject* dialog = window->findChild<QObject*>(u("file-dialog"));
  ASSERT_NE(dialog, nullptr);
  // Dismissed: nothing is added.
  click(find(u("attach-file")));
  ASSERT_TRUE(lt::spinUntil([&] { return dialog->property("visible").toBool(); }));
  // While the dialog is open the composer is picking and the attach button is off, so a second
  // dialog can't be started from it.
  EXPECT_TRUE(composer->picking());
  EXPECT_FALSE(find(u("attach-file"))->isEnabled());
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(lt::spinUntil([&] { return !composer->picking(); }));
  EXPECT_EQ(composer->count(), 0);
  // Chosen: the dialog's accepted files go to the controller.
  click(find(u("attach-file")));
  ASSERT_TRUE(lt::spinUntil([&] { return dialog->property("visible").toBool(); }));
  // The files are handed straight to the controller, as the dialog would do on acceptance. Closing
  // it afterwards must not drop them, hence the count of 2.
  composer->filesChosen({photo(u("экран.png")), file(u("notes.pdf"), 300'000)});
  QMetaObject::invokeMethod(dialog, "close");
  ASSERT_TRUE(lt::spinUntil([&] { return !dialog->property("visible").toBool(); }));
  EXPECT_EQ(composer->count(), 2);
  Entry quoted;
  quoted.author = u("Борис");
  quoted.text = u("Когда выкладываем сборку?");
  // The first argument is the markup put in front of the message on sending; the entry carries the
  // quoted author and text.
  composer->setQuote(u("> Когда выкладываем сборку?\n\n"), quoted);
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("attachment-1")) != nullptr; }));
  EXPECT_NE(find(u("quote-bar")), nullptr);
  // Two rows of 62 make 124. The height is waited for, as it may not be final when the rows
  // appear.
  EXPECT_TRUE(lt::spinUntil([&] { return find(u("attachment-list"))->height() == 124; }, 2000))
      << find(u("attachment-list"))->height();
  // 300,000 bytes / 1024 = 292.97, shown as 293.
  EXPECT_EQ(text(u("attachment-status-1")), u("Вложение · 293 КиБ"));

  click(find(u("send")));
  lt::settle();
  // Uploads run one at a time: the second starts after the first is answered, when the count
  // becomes 2.
  ASSERT_EQ(files->uploads.size(), 1u);
  files->running()->progress(files->uploads[0]->file.size / 2);
  lt::settle();
  ASSERT_NE(find(u("stop-upload")), nullptr) << "the send button turns into stop";
  EXPECT_EQ(text(u("attachment-status-0")), u("Загрузка · 50%"));
  EXPECT_EQ(find(u("attachment-remove-1")), nullptr) << "no removal of other rows while sending";
  EXPECT_TRUE(input->property("readOnly").toBool());
  shot(u("composer-uploading"));

  files->running()->answer({{"result", "success"}, {"msg", ""}, {"url", "/user_uploads/2/ab/k1/экран.png"}});
  lt::settle();
  ASSERT_EQ(files->uploads.size(), 2u);
  files->running()->answer({{"result", "success"}, {"msg", ""}, {"url", "/user_uploads/2/ab/k2/notes.pdf"}});
  lt::settle();
  // The message is posted once both uploads have their addresses, since its text links to them.
  auto post = gate.openFor("POST", "messages");
  ASSERT_TRUE(post);
  // The order is the quote, the typed text, then one link per line in the order the files were
  // chosen.
  EXPECT_EQ(post->request.form.value("content"),
            u("> Когда выкладываем сборку?\n\nСборка готова\n[экран.png](/user_uploads/2/ab/k1/экран.png)\n"
              "[notes.pdf](/user_uploads/2/ab/k2/notes.pdf)"));
  FakeGate::answer(post, {{"result", "success"}, {"msg", ""}, {"id", 77}});
  lt::settle();
  EXPECT_TRUE(input->property("text").toString().isEmpty());
  EXPECT_EQ(find(u("attachment-list")), nullptr);
  EXPECT_EQ(find(u("quote-bar")), nullptr);
  EXPECT_TRUE(notices.isEmpty());
  shot(u("composer-sent"));
}

}  // namespace

namespace {

// Without a hub the attach button opens the demo's own choice of attachments inside the window,
// not the file dialog.
TEST_F(ComposerView, TheDemoDialogPicksAnAttachmentInTheDarkTheme) {
  ASSERT_NO_FATAL_FAILURE(open(false, true));
  EXPECT_EQ(find(u("message-input"))->property("placeholderText").toString(), u("Сообщение"));
  click(find(u("attach-file")));
  QQuickItem* choice = nullptr;
  // The predicate also stores the item it finds, so the click below uses the same one.
  ASSERT_TRUE(lt::spinUntil([&] { return (choice = find(u("demo-attachment-1"))) != nullptr; }));
  shot(u("composer-demo-dialog"));
  click(choice);
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("attachment-0")) != nullptr; }));
  EXPECT_EQ(text(u("attachment-status-0")), u("Вложение · Демо"));
  // The choice is kept on the conversation itself, and removing the row clears it there again.
  EXPECT_EQ(demoChat->attachment, Attachment::docx);
  EXPECT_TRUE(lt::spinUntil([&] { return find(u("attachment-list"))->height() == 62; }, 2000))
      << find(u("attachment-list"))->height();
  EXPECT_TRUE(find(u("send"))->isEnabled()) << "an attachment alone may be sent";
  shot(u("composer-demo-dark"));
  click(find(u("attachment-remove-0")));
  EXPECT_FALSE(demoChat->attachment);
}

}  // namespace
