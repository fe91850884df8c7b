// The road a person takes against a real server, offscreen through the app
// module's entry: the address, discovery, the sign-in page with "Запомнить
// вход", the workspace, a message from someone else arriving by long poll,
// and the sign-out that forgets the stored credential and the automatic
// sign-in. Runs inside tests/tools/netns-run and tests/tools/keyring-run.
#include "chat_server.h"
#include "core/secure_store.h"
#include "core/session_types.h"
#include "core/session_vault.h"
#include "run_task.h"
#include "support.h"

#include "app_window.h"
#include "harness/input.h"
#include "harness/pictures.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>

using namespace pellix;
using namespace pellix::screens;
using pellix::screens::testing::AppWindowTest;
using pellix::screens::testing::clickItem;
using pellix::screens::testing::saveShot;
using pellix::screens::testing::searchItem;
using pellix::screens::testing::spinFor;
using pellix::screens::testing::spinUntil;
using pellix::screens::testing::typeInto;
using pellix::screens::testing::u;

namespace {

class Road : public AppWindowTest<::testing::Test, 10000> {
 protected:
  void SetUp() override {
    server = std::make_unique<pellix::testing::TestChatServer>();
    startApp(1100, 760);
  }
  void TearDown() override {
    stopApp();
    server.reset();
  }

  static QString shownText(QQuickItem* item) {
    if (auto* doc = item->property("textDocument").value<QQuickTextDocument*>())
      if (doc->textDocument()) return doc->textDocument()->toPlainText();
    return item->property("text").toString();
  }
  static void click(QQuickItem* button) { clickItem(button); }
  void type(const char* field, const QString& text) { typeInto(window(), find(field), text, field); }
  void shot(const QString& name) {
    spinFor(200);
    saveShot(window(), u(PELLIX_SHOT_DIR "/") + name + u(".png"));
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
        return searchItem(top(), [&](QQuickItem* i) {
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
  EXPECT_TRUE(searchItem(
      notice, [&](QQuickItem* i) { return i->property("text").toString() == u("Сеанс истёк. Войдите снова."); }));
  shot(u("road-session-expired"));
}

}  // namespace
