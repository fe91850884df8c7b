// The road a person takes against a real server, offscreen through the app
// module's entry: the address, discovery, the sign-in page with "Запомнить
// вход", the workspace, a message from someone else arriving by long poll,
// and the sign-out that forgets the stored credential and the automatic
// sign-in. Runs inside tests/tools/netns-run and tests/tools/keyring-run.
#include "chat_server.h"
#include "core/secure_store.h"
#include "core/session_types.h"
#include "core/session_vault.h"
#include "engine/app_entry.h"
#include "engine/messenger.h"
#include "run_task.h"
#include "screens/app_root.h"
#include "support.h"

#include <QDir>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextDocument>
#include <QUrlQuery>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

extern "C" int pellixAppMain(const PellixAppStart* start);

using namespace pellix;
using namespace pellix::screens;
using pellix::screens::testing::spinFor;
using pellix::screens::testing::spinUntil;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<pellix::testing::TestChatServer>();
    bus = std::make_unique<engine::MessageBus>();
    qml = std::make_unique<QQmlApplicationEngine>();
    PellixAppStart start{PELLIX_APP_ABI, qml.get(), &bus->app(), 0, nullptr};
    ASSERT_EQ(pellixAppMain(&start), 0);
    ASSERT_NE(window(), nullptr);
    window()->resize(1100, 760);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  }
  void TearDown() override {
    if (QQuickWindow* w = window()) {
      w->hide();
      w->releaseResources();
    }
    QCoreApplication::processEvents();
    qml.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bus.reset();
    server.reset();
  }

  QQuickWindow* window() const {
    const auto roots = qml->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  AppRoot* root() const { return window()->property("root").value<AppRoot*>(); }

  static QQuickItem* search(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
    if (!item->isVisible()) return nullptr;
    if (match(item)) return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = search(child, match)) return found;
    return nullptr;
  }
  QQuickItem* top() const {
    return window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem();
  }
  QQuickItem* find(const char* name) const {
    return search(top(), [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); });
  }
  QQuickItem* waitFor(const char* name, int ms = 10000) const {
    QQuickItem* found = nullptr;
    spinUntil([&] { return (found = find(name)) != nullptr; }, ms);
    return found;
  }
  // A visible conversation row by its title.
  QQuickItem* row(const QString& title, int ms) const {
    QQuickItem* found = nullptr;
    spinUntil(
        [&] {
          found = search(top(), [&](QQuickItem* i) {
            return i->objectName().startsWith(u("chat-")) && i->property("title").toString() == title;
          });
          return found != nullptr;
        },
        ms);
    return found;
  }
  static QString shownText(QQuickItem* item) {
    if (auto* doc = item->property("textDocument").value<QQuickTextDocument*>())
      if (doc->textDocument()) return doc->textDocument()->toPlainText();
    return item->property("text").toString();
  }
  static void click(QQuickItem* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QMetaObject::invokeMethod(button, "clicked");
  }
  void type(const char* field, const QString& text) {
    QQuickItem* item = find(field);
    ASSERT_NE(item, nullptr) << field;
    item->forceActiveFocus();
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, window(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  void shot(const QString& name) {
    spinFor(200);
    QDir().mkpath(u(PELLIX_SHOT_DIR));
    EXPECT_TRUE(window()->grabWindow().save(u(PELLIX_SHOT_DIR "/") + name + u(".png")));
  }

  // The stored credential of the test server on the direct route, if any.
  std::optional<QString> stored() const {
    return pellix::testing::runTask(
        SecureStore::system().read(SessionVault::key(QUrl(server->origin()), RouteMode::direct)));
  }

  // A direct message to the first user, sent by the second one straight to
  // the server, as another client of that person would.
  void sendAsOther(const QString& text) {
    const nlohmann::json other = server->state()["users"][1];
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(server->origin() + u("/api/v1/messages")));
    const QByteArray pair = QByteArray::fromStdString(other["email"].get<std::string>()) + ':' +
                            QByteArray::fromStdString(other["api_key"].get<std::string>());
    request.setRawHeader("Authorization", "Basic " + pair.toBase64());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u("application/x-www-form-urlencoded"));
    QUrlQuery form;
    form.addQueryItem(u("type"), u("private"));
    form.addQueryItem(u("to"), u("[%1]").arg(server->userId()));
    form.addQueryItem(u("content"), text);
    QNetworkReply* reply = net.post(request, form.toString(QUrl::FullyEncoded).toUtf8());
    ASSERT_TRUE(spinUntil([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    reply->deleteLater();
  }

  std::unique_ptr<pellix::testing::TestChatServer> server;
  std::unique_ptr<engine::MessageBus> bus;
  std::unique_ptr<QQmlApplicationEngine> qml;
};

TEST_F(Road, SignInRememberedLiveMessageAndSignOut) {
  ASSERT_NE(waitFor("connection"), nullptr);
  const QString authority = QUrl(server->origin()).authority();
  type("address", authority);
  ASSERT_TRUE(spinUntil([&] { return find("connect")->isEnabled(); }));
  click(find("connect"));

  // Discovery over TLS, then the realm's sign-in page.
  ASSERT_NE(waitFor("sign-in-page", 20000), nullptr);
  EXPECT_EQ(root()->navigator()->topName(), "signIn");
  type("email", server->email());
  type("password", server->password());
  QQuickItem* remember = find("remember");
  ASSERT_NE(remember, nullptr);
  ASSERT_FALSE(remember->property("checked").toBool());
  QMetaObject::invokeMethod(remember, "toggle");
  QMetaObject::invokeMethod(remember, "toggled");
  ASSERT_TRUE(remember->property("checked").toBool());
  shot(u("road-sign-in"));
  click(find("sign-in"));

  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "workspace"; }, 20000));
  ASSERT_NE(waitFor("workspace"), nullptr);
  EXPECT_TRUE(root()->preferences().value(u("lab.resume")).toBool());
  const std::optional<QString> record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->contains(server->password()));  // the key, never the password
  // The server's welcome message in the shared channel is listed.
  ASSERT_TRUE(spinUntil([&] { return find("conversations") != nullptr; }, 10000));
  shot(u("road-workspace"));

  // Someone else writes; the long poll brings it without a refresh.
  const QString otherName = QString::fromStdString(server->state()["users"][1]["full_name"].get<std::string>());
  const QString line = u("Проверка связи: ответ по длинному опросу");
  sendAsOther(line);
  QQuickItem* chat = row(otherName, 15000);
  ASSERT_NE(chat, nullptr) << "no conversation with " << otherName.toStdString();
  click(chat);
  ASSERT_NE(waitFor("thread"), nullptr);
  const bool shown = spinUntil(
      [&] {
        return search(top(), [&](QQuickItem* i) {
                 return i->objectName() == u("message-text") && shownText(i) == line;
               }) != nullptr;
      },
      10000);
  EXPECT_TRUE(shown);
  shot(u("road-live-message"));

  // Sign-out from the settings tab, confirmed in its dialog.
  QQuickItem* settingsTab = nullptr;
  for (int i = 0; i < 8 && !settingsTab; ++i) {
    QQuickItem* tab = find(QStringLiteral("tab-%1").arg(i).toLatin1().constData());
    if (!tab) continue;
    click(tab);
    if (waitFor("settings-logout", 1000)) settingsTab = tab;
  }
  ASSERT_NE(settingsTab, nullptr) << "no tab shows the sign-out";
  click(find("settings-logout"));
  ASSERT_NE(waitFor("switch-confirm"), nullptr);
  click(find("switch-confirm"));
  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "connection"; }, 20000));
  ASSERT_TRUE(spinUntil([&] { return !stored().has_value(); }, 10000));
  EXPECT_FALSE(root()->preferences().value(u("lab.resume")).toBool());
  EXPECT_FALSE(root()->connection()->canRetry());
  ASSERT_NE(waitFor("connection"), nullptr);
  shot(u("road-signed-out"));
}

TEST_F(Road, AnExpiredSessionReturnsToTheConnectionPageWithItsNotice) {
  ASSERT_NE(waitFor("connection"), nullptr);
  type("address", QUrl(server->origin()).authority());
  ASSERT_TRUE(spinUntil([&] { return find("connect")->isEnabled(); }));
  click(find("connect"));
  ASSERT_NE(waitFor("sign-in-page", 20000), nullptr);
  type("email", server->email());
  type("password", server->password());
  click(find("sign-in"));
  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "workspace"; }, 20000));
  ASSERT_NE(waitFor("workspace"), nullptr);

  // The server stops accepting the key: the next long poll is refused.
  server->addSwitch({{"path", "/api/v1/events"},
                     {"status", 401},
                     {"body", R"({"result":"error","msg":"Invalid API key","code":"INVALID_API_KEY"})"}});
  ASSERT_TRUE(spinUntil([&] { return root()->navigator()->topName() == "connection"; }, 20000));
  QQuickItem* notice = waitFor("snack-bar");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(root()->connection()->notices()->text(), u("Сеанс истёк. Войдите снова."));
  EXPECT_TRUE(search(notice, [&](QQuickItem* i) { return i->property("text").toString() == u("Сеанс истёк. Войдите снова."); }));
  shot(u("road-session-expired"));
}

}  // namespace
