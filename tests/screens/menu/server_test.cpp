// The message menu in the running workspace against the test chat server
// over real TLS (inside tests/tools/netns-run): each action is chosen by
// its control key in the thread view, reaches the server as the requests
// it logged show, and the view follows.
#include "app_appearance.h"
#include "core/direct_transport.h"
#include "core/emoji.h"
#include "core/form.h"
#include "core/live_chats.h"
#include "core/route_gate.h"
#include "core/session.h"
#include "navigator.h"
#include "workspace.h"

#include "chat_server.h"
#include "run_task.h"
#include "server_session.h"

#include "harness/items.h"
#include "harness/text.h"
#include "harness/waits.h"
#include "harness/window.h"
#include "harness/workspace_home.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace pellix;
using namespace pellix::screens;
using namespace std::chrono_literals;
using nlohmann::json;
using pellix::testing::runTask;

namespace {

using namespace pellix::screens::testing;

// Waits on the real server take longer than the default.
template <typename Pred>
bool spinUntil(Pred done, int ms = 10000) {
  // The call has to be qualified: a plain spinUntil would find this template again and recurse
  // without end.
  return pellix::screens::testing::spinUntil(std::move(done), ms);
}

// One field of a form body ("a=1&b=2"), decoded.
QString formValue(const QByteArray& body, const char* key) {
  // The body is split before decoding, so an encoded & or = stays inside its value. Plus signs
  // become spaces before the percent decoding for the same reason: a%2Bb+c gives "a+b c", while
  // the other order would lose the real plus. The first matching key wins, and a missing one gives
  // a null string.
  for (const QByteArray& pair : body.split('&')) {
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0 || pair.left(eq) != key) continue;
    QByteArray value = pair.mid(eq + 1);
    value.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
  }
  return {};
}

const QByteArray kWindow = routeWindowQml({.width = 1200, .height = 800});

// Runs the real client against the test server. A test posts a message, opens its topic with
// openAt, picks a menu line with choose, checks the logged request with one, and then waits for
// the view through role, rowOf or notice. The request log is shared by all these steps, so it has
// to be reset before a second request of the same method and path is checked.
class MenuOnServer : public pellix::testing::SignedInServer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The base signs in and provides the session, the server and its origin, which everything
    // below is built on.
    SignedInServer::SetUp();
    hub = std::make_unique<LiveChats>(*session, nullptr);

    prefs = std::make_unique<QSettings>(dir.filePath(u("prefs.ini")), QSettings::IniFormat);
    appearance = shotAppearance(*prefs);
    navigator = std::make_unique<Navigator>();
    WorkspaceSetup setup;
    setup.realm = origin;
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
    ASSERT_NE(waitFor("workspace"), nullptr);
  }

  void TearDown() override {
    // The view goes before the workspace it shows. The hub is then stopped and run to its end
    // while the session it refers to still exists; only after that may the base take the session
    // and the server down.
    engine.reset();
    navigator.reset();  // takes the workspace with it
    runTask(hub->stop(), 10s);
    hub.reset();
    SignedInServer::TearDown();
  }

  // Posts a message to the channel "общий" as the signed-in user, or as the
  // other test user.
  qint64 post(const QString& topic, const QString& text, bool asOther = false) const {
    // The channel is addressed by its id 1, the same id that openAt puts into the conversation
    // key.
    return SignedInServer::post(Form{{"type", "stream"}, {"to", "1"}, {"topic", topic}, {"content", text}}, asOther);
  }

  // Opens the topic's conversation in the workspace and waits for the bubble.
  void openAt(const QString& topic, qint64 id) {
    ConversationPtr chat;
    ASSERT_TRUE(spinUntil([&] {
      // Conversations are keyed by channel id and lower-case topic, so "Реакции" is looked up as
      // "stream:1:реакции". The message reaches the history some time after the post, hence the
      // wait.
      chat = hub->history().conversations().value("stream:1:" + topic.toLower());
      return chat != nullptr;
    })) << topic.toStdString();
    workspace->open(chat);
    ASSERT_NE(waitFor(key("actions-", id)), nullptr);
    // Clears what opening the chat has logged, so that the counts in the tests start with the
    // action itself. This comes after the wait for the actions button, when the message is already
    // drawn.
    server->reset();
  }

  // Object names in the thread end in the message id: key("actions-", 12) is "actions-12".
  static QString key(const char* prefix, qint64 id) { return u(prefix) + QString::number(id); }

  QQuickItem* find(const QString& name) const { return findItem(window->contentItem(), name); }
  QQuickItem* waitFor(const QString& name, int ms = 10000) const {
    return waitForItem([this] { return window->contentItem(); }, name, ms);
  }
  QQuickItem* waitFor(const char* name, int ms = 10000) const { return waitFor(u(name), ms); }
  void click(const QString& name) {
    QQuickItem* button = waitFor(name, 5000);
    ASSERT_NE(button, nullptr) << name.toStdString();
    // The signal is invoked directly, with no mouse event, and would go through on a disabled
    // button too. The wait for the enabled state is what keeps this close to a real click. A
    // failed assertion ends only this helper; the test itself goes on.
    ASSERT_TRUE(spinUntil([&] { return button->isEnabled(); }, 5000)) << name.toStdString();
    QMetaObject::invokeMethod(button, "clicked");
  }
  void click(const char* name) { click(u(name)); }
  // Waits until the message's last action has ended with its reload: the
  // view can show the result before that, and a second action on the same
  // message meanwhile is refused.
  void settleActions(qint64 id) {
    ASSERT_TRUE(spinUntil([&] { return !workspace->thread()->menu()->busy(id); })) << id;
  }
  // Opens the message's menu by its actions button and picks a line.
  void choose(qint64 id, const QString& line) {
    // An earlier action on this message has to be over before the menu is used again.
    settleActions(id);
    click(key("actions-", id));
    click(line);
  }

  // The requests of this method and path since the last reset.
  std::vector<pellix::testing::Received> received(const char* method, const QString& path) const {
    std::vector<pellix::testing::Received> found;
    for (const auto& r : server->requests())
      if (r.method == QLatin1String(method) && r.path == path) found.push_back(r);
    return found;
  }
  // Waits for exactly one such request and gives it.
  pellix::testing::Received one(const char* method, const QString& path) const {
    // Requests are counted as soon as the first has arrived, including earlier ones since the last
    // reset. After a timeout the caller gets an empty request, so its comparisons fail instead of
    // reading a missing element.
    spinUntil([&] { return !received(method, path).empty(); });
    const auto found = received(method, path);
    EXPECT_EQ(found.size(), 1u) << method << " " << path.toStdString();
    return found.empty() ? pellix::testing::Received{} : found.back();
  }

  // The thread view's row of a message, while it is shown.
  std::optional<QModelIndex> rowOf(qint64 id) const {
    // There is no thread to ask while no conversation is shown; that counts as the message not
    // being shown.
    ThreadEntries* entries = workspace->thread() ? workspace->thread()->entries() : nullptr;
    if (!entries) return std::nullopt;
    for (int i = 0; i < entries->rowCount(); ++i) {
      const QModelIndex index = entries->index(i);
      if (index.data(ThreadEntries::IdRole).toLongLong() == id) return index;
    }
    return std::nullopt;
  }
  QVariant role(qint64 id, int r) const {
    const auto index = rowOf(id);
    // A message without a row gives an invalid QVariant, which reads as false, as an empty list or
    // as an empty string.
    return index ? index->data(r) : QVariant();
  }
  QString notice() const { return workspace->thread() ? workspace->thread()->notices()->text() : QString(); }

  QTemporaryDir dir;
  std::unique_ptr<LiveChats> hub;
  std::unique_ptr<QSettings> prefs;
  std::unique_ptr<AppAppearance> appearance;
  std::unique_ptr<Navigator> navigator;
  Workspace* workspace = nullptr;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
};

TEST_F(MenuOnServer, ReactsByTheQuickRowTheEmojiGridAndTheChips) {
  // Posted by the other user; the reactions are the signed-in user's own, which is why tapping the
  // chip can take one back.
  const qint64 id = post(u("Реакции"), u("Как вам план?"), true);
  openAt(u("Реакции"), id);
  const QString path = "/api/v1/messages/" + QString::number(id) + "/reactions";

  choose(id, u("quick-👍"));
  // The whole body is compared, so the order of the fields matters too. The code is the code point
  // in lower-case hex, 1f44d for U+1F44D.
  EXPECT_EQ(one("POST", path).body, "emoji_name=thumbs_up&emoji_code=1f44d&reaction_type=unicode_emoji");
  QQuickItem* chip = waitFor(u("react-%1-1f44d").arg(id));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->property("text").toString(), u("👍  1"));

  // The grid's glyph by its key: the table's tenth glyph, whatever it is.
  const EmojiChoice& picked = emojiTable().at(9);
  server->reset();
  choose(id, u("menu-react"));
  ASSERT_NE(waitFor("emoji-close"), nullptr);
  click(u("emoji-") + picked.glyph);
  // The glyph is a pair of surrogates in a QString when it lies outside the basic plane, so its
  // code is read through UCS-4. For 👍 that gives 1f44d, where the first QChar would give d83d.
  // Only the first code point is used.
  const QByteArray expected = "emoji_name=" + encodeFormComponent(picked.name) +
                              "&emoji_code=" + QByteArray::number(picked.glyph.toUcs4().front(), 16) +
                              "&reaction_type=unicode_emoji";
  EXPECT_EQ(one("POST", path).body, expected);
  // The thumbs-up and the picked glyph, which therefore has to be a different one.
  ASSERT_TRUE(spinUntil([&] { return role(id, ThreadEntries::ChipsRole).toList().size() == 2; }));

  // Tapping the own chip takes the reaction back.
  server->reset();
  // A chip is clicked without choose(), so the wait for the previous action has to be made here.
  settleActions(id);
  click(u("react-%1-1f44d").arg(id));
  EXPECT_EQ(one("DELETE", path).body, "emoji_name=thumbs_up&emoji_code=1f44d&reaction_type=unicode_emoji");
  ASSERT_TRUE(spinUntil([&] { return find(u("react-%1-1f44d").arg(id)) == nullptr; }));
  EXPECT_EQ(role(id, ThreadEntries::ChipsRole).toList().size(), 1);
}

TEST_F(MenuOnServer, StarsAndFoldsFromTheMenuOpenedOnTheBubble) {
  const qint64 id = post(u("Звёзды"), u("Сохраните это"), true);
  openAt(u("Звёзды"), id);

  QQuickItem* box = waitFor(key("bubble-", id));
  ASSERT_NE(box, nullptr);
  // Mouse events are sent to the window, so the point is turned into scene coordinates: halfway
  // across the bubble, 3 pixels above its lower edge. It is used again for the long press below.
  const QPoint at = box->mapToScene(QPointF(box->width() / 2, box->height() - 3)).toPoint();
  // Real mouse events are used here, because the bubble's own handling of them is under test, not
  // a button.
  QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at);
  click("menu-star");
  // %5B and %5D are the square brackets of a JSON list: for message 12 the field decodes to
  // messages=[12].
  EXPECT_EQ(one("POST", "/api/v1/messages/flags").body,
            "messages=%5B" + QByteArray::number(id) + "%5D&op=add&flag=starred");
  ASSERT_TRUE(spinUntil([&] { return role(id, ThreadEntries::StarredRole).toBool(); }));

  server->reset();
  choose(id, u("menu-star"));
  EXPECT_EQ(one("POST", "/api/v1/messages/flags").body,
            "messages=%5B" + QByteArray::number(id) + "%5D&op=remove&flag=starred");
  ASSERT_TRUE(spinUntil([&] { return !role(id, ThreadEntries::StarredRole).toBool(); }));

  // A long press opens it too; folding is the view's own and asks nothing.
  server->reset();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
  // The button stays down for 1.2 seconds, so that the press counts as a long one before it is
  // released.
  QTest::qWait(1200);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
  click("menu-fold");
  ASSERT_NE(waitFor(key("folded-", id)), nullptr);
  EXPECT_TRUE(role(id, ThreadEntries::FoldedRole).toBool());
  // The session may log other requests meanwhile, so the check is for paths that name this
  // message, not for an empty log.
  for (const auto& r : server->requests()) EXPECT_FALSE(r.path.contains(QString::number(id))) << r.path.toStdString();
}

TEST_F(MenuOnServer, EditsAnOwnMessageThroughTheEditDialog) {
  // Posted as the signed-in user, since the menu line under test is for editing an own message.
  const qint64 id = post(u("Правка"), u("черновик текста"));
  openAt(u("Правка"), id);
  const QString path = "/api/v1/messages/" + QString::number(id);

  choose(id, u("menu-edit"));
  // The dialog asks for the Markdown source first; the text in the view comes from rendered HTML
  // and can't be edited as it is.
  EXPECT_EQ(one("GET", path).query, "apply_markdown=false&allow_empty_topic_name=true");
  QQuickItem* field = waitFor("edit-text");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("text").toString(), u("черновик текста"));
  EXPECT_FALSE(waitFor("edit-save")->isEnabled());  // unchanged
  field->setProperty("text", u("готовый текст"));
  click("edit-save");
  // The hash is of the text as it was before the edit. It lets the server notice that the message
  // has been changed by someone else in the meantime.
  const QByteArray sha = QCryptographicHash::hash(u("черновик текста").toUtf8(), QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(one("PATCH", path).body,
            "content=" + encodeFormComponent(u("готовый текст")) + "&prev_content_sha256=" + sha);
  // The dialog closes and the row changes as two separate results of the save, so each has its own
  // wait.
  ASSERT_TRUE(spinUntil([&] { return find(u("edit-text")) == nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return role(id, ThreadEntries::TextRole).toString() == u("готовый текст"); }));
}

TEST_F(MenuOnServer, DeletesOnlyAfterTheConfirmation) {
  const qint64 id = post(u("Удаление"), u("лишнее сообщение"));
  openAt(u("Удаление"), id);
  const QString path = "/api/v1/messages/" + QString::number(id);

  choose(id, u("menu-delete"));
  ASSERT_NE(waitFor("confirm-ok"), nullptr);
  click("confirm-cancel");
  ASSERT_TRUE(spinUntil([&] { return find(u("confirm-ok")) == nullptr; }));
  // Gives a request sent in spite of the cancel time to reach the server; without the pause the
  // empty list would prove little.
  QTest::qWait(300);
  EXPECT_TRUE(received("DELETE", path).empty());

  choose(id, u("menu-delete"));
  click("confirm-ok");
  // Called for its check alone: exactly one DELETE, sent after the second opening was confirmed.
  one("DELETE", path);
  ASSERT_TRUE(spinUntil([&] { return !rowOf(id).has_value(); }));
}

TEST_F(MenuOnServer, ForwardsToAPersonPickedInTheDestinationPicker) {
  const qint64 id = post(u("Пересылка"), u("важная новость"), true);
  openAt(u("Пересылка"), id);

  choose(id, u("menu-forward"));
  ASSERT_NE(waitFor("destination-other"), nullptr);
  click("destination-other");
  // The picker opens as a screen above the workspace. Once a person is picked it is gone again,
  // and the confirmation appears over the workspace.
  ASSERT_TRUE(spinUntil([&] { return navigator->topName() == u("new-chat"); }));
  EXPECT_EQ(waitFor("new-chat-title")->property("text").toString(), u("Кому переслать"));
  // User 9 is both the author of the message and the person it is forwarded to.
  click("option-user-9");
  ASSERT_NE(waitFor("confirm-ok"), nullptr);
  EXPECT_TRUE(navigator->topName() == u("workspace"));
  click("confirm-ok");

  const pellix::testing::Received sent = one("POST", "/api/v1/messages");
  EXPECT_EQ(formValue(sent.body, "type"), u("direct"));
  // Recipients go as a JSON list of user ids, even for one person.
  EXPECT_EQ(formValue(sent.body, "to"), u("[9]"));
  const QString content = formValue(sent.body, "content");
  // The forwarded text is a silent mention of the author, a link to the original by its id, and
  // the source in a quote block. Only the start is compared, so text after the block is left open.
  EXPECT_TRUE(content.startsWith(u("@_**Hamlet|9** [пересланное сообщение](") + server->origin() + u("/#narrow/near/") +
                                 QString::number(id) + u("):\n```quote\nважная новость\n```")))
      << content.toStdString();
  ASSERT_TRUE(spinUntil([&] { return notice() == u("Сообщение переслано"); }));
  // The shown conversation stays; the forward went elsewhere.
  EXPECT_EQ(workspace->selected()->title, u("Пересылка"));
}

TEST_F(MenuOnServer, MovesToATopicNamedInTheDestinationPicker) {
  const qint64 id = post(u("Переезд"), u("это не сюда"));
  openAt(u("Переезд"), id);

  choose(id, u("menu-move"));
  click("destination-other");
  ASSERT_TRUE(spinUntil([&] { return navigator->topName() == u("new-chat"); }));
  EXPECT_EQ(waitFor("new-chat-title")->property("text").toString(), u("Куда переместить"));
  click("option-stream-2");
  ASSERT_NE(waitFor("new-chat-topic"), nullptr);
  // The topic is set on the screen's model with spaces around it. The request below must carry it
  // trimmed, as "Новый дом".
  navigator->topModel()->setProperty("topic", u("  Новый дом  "));
  click("new-chat-create");
  ASSERT_NE(waitFor("confirm-ok"), nullptr);
  click("confirm-ok");

  // change_one moves this message alone and leaves the rest of its topic where it is.
  EXPECT_EQ(one("PATCH", "/api/v1/messages/" + QString::number(id)).body,
            "stream_id=2&topic=" + encodeFormComponent(u("Новый дом")) + "&propagate_mode=change_one");
  ASSERT_TRUE(spinUntil([&] { return notice() == u("Сообщение перемещено"); }));
  // The old topic stays open, so the moved message has to drop out of its rows.
  ASSERT_TRUE(spinUntil([&] { return !rowOf(id).has_value(); }));
}

TEST_F(MenuOnServer, QuotesIntoTheComposer) {
  const qint64 id = post(u("Цитаты"), u("исходная мысль"), true);
  openAt(u("Цитаты"), id);

  choose(id, u("menu-quote"));
  // The quote is built from the source, which is fetched first, so it reaches the composer only
  // after this request.
  one("GET", "/api/v1/messages/" + QString::number(id));
  Composer* composer = workspace->thread()->composer();
  ASSERT_TRUE(spinUntil([&] { return composer->hasQuote(); }));
  // The quote ends in an empty line, so that the typed answer starts outside the block.
  // quoteText() gives just the quoted words, without the mention, the link and the fences.
  EXPECT_EQ(*composer->quote(), u("@_**Hamlet|9** [написал(а)](") + server->origin() + u("/#narrow/near/") +
                                    QString::number(id) + u("):\n```quote\nисходная мысль\n```\n\n"));
  EXPECT_EQ(composer->quoteText(), u("исходная мысль"));
}

TEST_F(MenuOnServer, AFailedActionEndsInItsNotice) {
  const qint64 id = post(u("Отказы"), u("реакция не пройдёт"), true);
  openAt(u("Отказы"), id);
  struct Case {
    int status;
    const char* body;
    const char* notice;
  };
  // Three kinds of failure: a refusal, a rate limit, and a gateway answer that isn't JSON. After
  // the last the outcome is unknown, so its notice speaks of an unconfirmed action and not of a
  // refused one.
  const Case cases[] = {
      {400, R"({"result":"error","msg":"Invalid emoji name.","code":"BAD_REQUEST"})",
       "Zulip отклонил действие. Проверьте права и доступность сообщения."},
      {429, R"({"result":"error","msg":"API usage exceeded rate limit","retry-after":2.5,"code":"RATE_LIMIT_HIT"})",
       "Слишком много запросов. Повторите позже."},
      {502, "<html>Bad Gateway</html>", "Действие не подтверждено. Проверьте подключение и обновите чат."},
  };
  for (const Case& c : cases) {
    // The prepared answer serves a single request, so each round adds its own before the reaction
    // is sent.
    server->addSwitch({{"method", "POST"},
                       {"path", "/api/v1/messages/" + std::to_string(id) + "/reactions"},
                       {"times", 1},
                       {"status", c.status},
                       {"body", c.body}});
    choose(id, u("quick-🔥"));
    // The three texts differ, so a notice left from the previous round can't end the wait early.
    EXPECT_TRUE(spinUntil([&] { return notice() == u(c.notice); })) << c.status << " " << notice().toStdString();
    EXPECT_TRUE(role(id, ThreadEntries::ChipsRole).toList().isEmpty());
  }
}

TEST_F(MenuOnServer, ARefusedEditKeepsTheDialogWithItsError) {
  const qint64 id = post(u("Правка с отказом"), u("старый текст"));
  openAt(u("Правка с отказом"), id);
  choose(id, u("menu-edit"));
  QQuickItem* field = waitFor("edit-text");
  ASSERT_NE(field, nullptr);
  // Matches PATCH only. The GET that filled the dialog uses the same path and has already been
  // answered normally.
  server->addSwitch(
      {{"method", "PATCH"},
       {"path", "/api/v1/messages/" + std::to_string(id)},
       {"times", 1},
       {"status", 400},
       {"body",
        R"({"result":"error","msg":"The time limit for editing this message has passed","code":"BAD_REQUEST"})"}});
  field->setProperty("text", u("новый текст"));
  click("edit-save");
  EditMessage* editor = workspace->thread()->dialogs()->editor();
  ASSERT_NE(editor, nullptr);
  // The error appears once the refusal has come back. The dialog must then keep the typed text,
  // while the row behind it still shows the old one.
  ASSERT_TRUE(spinUntil([&] { return !editor->error().isEmpty(); }));
  EXPECT_EQ(editor->error(),
            u("Zulip отклонил правку. Проверьте, не изменилось ли сообщение и не истёк ли срок правки."));
  EXPECT_NE(find(u("edit-text")), nullptr);  // still open, with the typed text
  EXPECT_EQ(field->property("text").toString(), u("новый текст"));
  EXPECT_EQ(role(id, ThreadEntries::TextRole).toString(), u("старый текст"));
  click("edit-cancel");
  ASSERT_TRUE(spinUntil([&] { return find(u("edit-text")) == nullptr; }));
}

TEST_F(MenuOnServer, ShowsTheReadersAndCopiesTheTextAndTheLink) {
  const qint64 id = post(u("Прочтение"), u("прочтите до вечера"), true);
  openAt(u("Прочтение"), id);
  // The message counts as read only after it has been shown for a while, and the reader list below
  // expects the signed-in user in it.
  ASSERT_TRUE(spinUntil([&] { return !role(id, ThreadEntries::UnreadRole).toBool(); }, 15000));

  choose(id, u("menu-readers"));
  ASSERT_NE(waitFor("readers-close"), nullptr);
  MenuDialogs* dialogs = workspace->thread()->dialogs();
  // The reader model is null until the dialog is made, and its text is complete only when loading
  // has ended.
  ASSERT_TRUE(spinUntil([&] { return dialogs->readers() && !dialogs->readers()->loading(); }));
  // "Вы" is the signed-in user, the only reader here, as the message was written by the other one.
  // The second line is the dialog's standing remark.
  EXPECT_EQ(dialogs->readers()->body(), u("Вы\n\nВидны только доступные подтверждения."));
  one("GET", "/api/v1/messages/" + QString::number(id) + "/read_receipts");
  click("readers-close");
  ASSERT_TRUE(spinUntil([&] { return find(u("readers-close")) == nullptr; }));

  choose(id, u("menu-copy"));
  // Both copies share one notice line and one clipboard. Waiting for the notice of each keeps the
  // clipboard from being read too early.
  ASSERT_TRUE(spinUntil([&] { return notice() == u("Текст скопирован"); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), u("прочтите до вечера"));
  choose(id, u("menu-link"));
  ASSERT_TRUE(spinUntil([&] { return notice() == u("Ссылка скопирована"); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), server->origin() + u("/#narrow/near/") + QString::number(id));
}

TEST_F(MenuOnServer, PutsAnEmojiFromTheGridIntoTheComposer) {
  const qint64 id = post(u("Смайлики"), u("как настроение?"), true);
  openAt(u("Смайлики"), id);
  Composer* composer = workspace->thread()->composer();
  composer->setInput(u("Отлично "));

  click("emoji");
  click(u("emoji-🎉"));
  ASSERT_TRUE(spinUntil([&] { return composer->input().contains(u("🎉")); }));
  // Sizes are in UTF-16 units: 8 for the typed text with its space and 2 for the emoji, 10 in all.
  // Together with the check above, this shows that one emoji was added and nothing was lost,
  // wherever the cursor stood.
  EXPECT_EQ(composer->input().size(), u("Отлично 🎉").size());
  // The draft of the conversation follows the input, including text that was put in from the grid.
  EXPECT_EQ(workspace->selected()->draft, composer->input());
  EXPECT_TRUE(received("POST", "/api/v1/messages").empty());  // nothing sent yet
}

TEST_F(MenuOnServer, MarksUnreadFromAMessage) {
  const qint64 first = post(u("Непрочитанное"), u("первое"), true);
  const qint64 second = post(u("Непрочитанное"), u("второе"), true);
  // Opened at the second message, so the wait inside covers the arrival of both.
  openAt(u("Непрочитанное"), second);
  // The visible messages get read first.
  ASSERT_TRUE(spinUntil([&] { return !role(first, ThreadEntries::UnreadRole).toBool(); }, 15000));
  ASSERT_TRUE(spinUntil([&] { return !role(second, ThreadEntries::UnreadRole).toBool(); }, 15000));
  // Reading the messages sends requests of its own, which are dropped here.
  server->reset();

  choose(first, u("menu-unread"));
  const pellix::testing::Received marked = one("POST", "/api/v1/messages/flags/narrow");
  EXPECT_EQ(formValue(marked.body, "flag"), u("read"));
  EXPECT_EQ(formValue(marked.body, "op"), u("remove"));
  // The range starts at the chosen message and includes it, so choosing the first one makes both
  // unread.
  EXPECT_EQ(formValue(marked.body, "anchor"), QString::number(first));
  EXPECT_EQ(formValue(marked.body, "include_anchor"), u("true"));
  // Compared as parsed JSON, so spacing and the order of keys don't matter; the channel still has
  // to be the number 1 and not a string.
  EXPECT_EQ(json::parse(formValue(marked.body, "narrow").toStdString()),
            json::parse(R"([{"operator":"channel","operand":1},{"operator":"topic","operand":"Непрочитанное"}])"));
  ASSERT_TRUE(spinUntil([&] { return notice() == u("Отмечено как непрочитанное до следующего открытия чата"); }));
  ASSERT_TRUE(spinUntil([&] {
    return role(first, ThreadEntries::UnreadRole).toBool() && role(second, ThreadEntries::UnreadRole).toBool();
  }));
}

TEST_F(MenuOnServer, SavesAReminderAtTheChosenTime) {
  const qint64 id = post(u("Напоминание"), u("позвонить в пятницу"), true);
  openAt(u("Напоминание"), id);

  choose(id, u("menu-remind"));
  ASSERT_NE(waitFor("remind-0"), nullptr);
  // Taken before the click, so the requested time can't fall earlier than an hour from here except
  // by rounding. With started at 1000, values from 4595 to 4605 pass; the upper margin covers the
  // time the click takes.
  const qint64 started = QDateTime::currentSecsSinceEpoch();
  click("remind-1");  // "Через час"
  const pellix::testing::Received saved = one("POST", "/api/v1/reminders");
  EXPECT_EQ(formValue(saved.body, "message_id"), QString::number(id));
  const qint64 when = formValue(saved.body, "scheduled_delivery_timestamp").toLongLong();
  EXPECT_GE(when, started + 3600 - 5);
  EXPECT_LE(when, started + 3600 + 5);
  ASSERT_TRUE(spinUntil([&] { return notice() == u("Напоминание сохранено в Zulip"); }));
}

}  // namespace
