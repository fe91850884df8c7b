// The tunnel road through the whole app, offscreen and by the controls'
// object names: the tunnel route on the connection page, the consent, the
// VPN page with a profile for a refused gateway and then the working one,
// sign-in through the tunnel, a message that reaches the workspace by long
// poll, and sign-out. The app module runs the real tunnel library against
// wireguard-go; the secure store is the private keyring of keyring-run.
#include "core/profile_store.h"
#include "e2e/network.h"
#include "engine/app_entry.h"
#include "engine/messenger.h"
#include "tests/support/run_task.h"

#include "harness/input.h"
#include "harness/items.h"
#include "harness/waits.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>

extern "C" int pellixAppMain(const PellixAppStart* start);

namespace {

using Json = nlohmann::json;
using pellix::tunnel::e2e::Network;

Network* net = nullptr;

// A gateway port whose datagrams the gateway rejects as protocol unreachable.
constexpr int kRejectedPort = 51995;

using pellix::screens::testing::findItem;
using pellix::screens::testing::spinFor;
using pellix::screens::testing::typeInto;
using pellix::screens::testing::waitForItem;

// Waits through the tunnel take longer than the default.
bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
  return pellix::screens::testing::spinUntil(done, ms);
}

QString text(QObject* item) { return item ? item->property("text").toString() : QString(); }

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net) GTEST_SKIP() << "needs root inside tests/tools/netns-run and tests/tools/keyring-run";
    ASSERT_TRUE(profiles.isValid());
    users = Json::parse(net->control("GET", "/state"))["users"];
    // Every walk starts from nothing on record: no consent, no stored profile.
    QSettings().clear();
    pellix::testing::runTask(pellix::ProfileStore(QUrl(QStringLiteral("https://chat.pellix.test"))).remove());
    qml = std::make_unique<QQmlApplicationEngine>();
    PellixAppStart start{PELLIX_APP_ABI, qml.get(), &bus().app(), 0, nullptr};
    ASSERT_EQ(pellixAppMain(&start), 0);
    ASSERT_NE(window(), nullptr);
    window()->resize(1100, 800);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  }
  void TearDown() override {
    if (qml) {
      if (QQuickWindow* w = window()) {
        w->hide();
        w->releaseResources();
      }
      QCoreApplication::processEvents();
      qml.reset();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  QQuickWindow* window() const {
    const auto roots = qml->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  QObject* navigator() const {
    QObject* root = window()->property("root").value<QObject*>();
    return root ? root->property("navigator").value<QObject*>() : nullptr;
  }
  QString top() const {
    QObject* nav = navigator();
    return nav ? nav->property("top").toString() : QString();
  }

  // The visible item with this object name, pages and popups alike.
  QQuickItem* pages() const {
    QQuickItem* content = window()->contentItem();
    return content->parentItem() ? content->parentItem() : content;
  }
  QQuickItem* find(const char* name) const { return findItem(pages(), QLatin1String(name)); }
  QQuickItem* waitFor(const char* name, int ms = 10000) const {
    return waitForItem([this] { return pages(); }, QLatin1String(name), ms);
  }
  // Whether some visible item shows `needle` in its text.
  static bool shows(QQuickItem* item, const QString& needle) {
    if (!item->isVisible()) return false;
    if (item->property("text").toString().contains(needle)) return true;
    for (QQuickItem* child : item->childItems())
      if (shows(child, needle)) return true;
    return false;
  }
  void click(const char* name, int ms = 10000) {
    QQuickItem* button = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (button = find(name)) && button->isEnabled(); }, ms)) << name;
    QMetaObject::invokeMethod(button, "clicked");
  }
  void type(const char* field, const QString& value) { typeInto(window(), waitFor(field), value, field); }
  void shot(const QString& name) {
    spinFor(150);
    QDir().mkpath(QStringLiteral(PELLIX_SHOT_DIR));
    window()->grabWindow().save(QStringLiteral(PELLIX_SHOT_DIR "/") + name + ".png");
  }

  QString writeProfile(const QString& name, const std::string& body) {
    const QString path = profiles.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(body.data(), qint64(body.size()));
    return path;
  }

  // Picks `path` on the VPN page: its file button asks the view for the
  // open-file dialog, and the answer goes back through the page's bridge as
  // the dialog's accept handler sends it (the offscreen dialog keeps its own
  // selection).
  void pick(const QString& path) {
    QQuickItem* page = waitFor("vpn-page");
    ASSERT_NE(page, nullptr);
    QObject* model = page->property("model").value<QObject*>();
    ASSERT_NE(model, nullptr);
    QObject* bridge = model->property("filePicker").value<QObject*>();
    ASSERT_NE(bridge, nullptr);
    QSignalSpy asked(bridge, SIGNAL(requested()));
    click(find("vpn-file-other") ? "vpn-file-other" : "vpn-file");
    ASSERT_TRUE(spinUntil([&] { return asked.count() == 1; })) << "the page did not ask for a file";
    ASSERT_TRUE(QMetaObject::invokeMethod(bridge, "answer", Q_ARG(QUrl, QUrl::fromLocalFile(path))));
    spinUntil([&] { return !find("vpn-progress"); });
    // The answer is in; the dialog, which never saw it, leaves the screen.
    for (QObject* o : page->findChildren<QObject*>()) {
      if (QByteArray(o->metaObject()->className()).contains("FileDialog")) QMetaObject::invokeMethod(o, "close");
    }
  }

  // Sends a direct message to the signed-in user as the server's second
  // user, from inside the gateway, straight to the server.
  void postAsHamlet(const std::string& content) {
    const std::string pair = users[1]["email"].get<std::string>() + ":" + users[1]["api_key"].get<std::string>();
    const std::string command = std::string("curl -sf --cacert \"$PELLIX_TEST_CA\" --resolve chat.pellix.test:443:") +
                                Network::kTunnelIp + " -u " + pair + " --data-urlencode type=direct" +
                                " --data-urlencode \"to=[" + std::to_string(users[0]["user_id"].get<int>()) + "]\"" +
                                " --data-urlencode content=" + content +
                                " https://chat.pellix.test/api/v1/messages > /dev/null";
    ASSERT_EQ(net->inGateway(command), 0);
  }

  // Event queue polls of the signed-in user that reached the server.
  int polls() const {
    const Json requests = Json::parse(net->control("GET", "/requests"));
    int n = 0;
    for (const Json& r : requests)
      if (r.value("method", "") == "GET" && r.value("path", "") == "/api/v1/events") ++n;
    return n;
  }

  void toVpnPage();

  QTemporaryDir profiles;
  Json users;
  // One bus for the process, as the host has: a session's teardown that is
  // still running when a walk ends finishes later against a live bus.
  static pellix::engine::MessageBus& bus() {
    static auto* b = new pellix::engine::MessageBus;
    return *b;
  }
  std::unique_ptr<QQmlApplicationEngine> qml;
};

// The connection page on the tunnel route up to the VPN page, through the consent.
void Road::toVpnPage() {
  ASSERT_NE(waitFor("connection"), nullptr);
  type("address", QStringLiteral("chat.pellix.test"));
  click("route-vpn");
  ASSERT_TRUE(spinUntil([&] { return find("route-vpn")->property("selected").toBool(); }));
  EXPECT_EQ(text(find("route-line")), QStringLiteral("Только Pellix · без прямого подключения"));
  click("connect");

  // The consent names the server, then the VPN page opens without a profile.
  ASSERT_NE(waitFor("consent-continue"), nullptr) << "top route: " << top().toStdString();
  EXPECT_TRUE(text(find("consent-host")).contains(QStringLiteral("chat.pellix.test")));
  shot(QStringLiteral("consent"));
  click("consent-continue");
  ASSERT_NE(waitFor("vpn-page"), nullptr);
  EXPECT_NE(waitFor("vpn-no-profile"), nullptr);
}

TEST_F(Road, ConsentLeadsToTheVpnPage) {
  ASSERT_NO_FATAL_FAILURE(toVpnPage());
  shot(QStringLiteral("vpn-empty"));
}

// Two gateways that fail the check, each with its fixed text and the
// attempts line: a closed port (the gateway answers port unreachable) and a
// port whose datagrams the gateway's firewall rejects with protocol
// unreachable, which the socket reports as a plain UDP failure.
TEST_F(Road, RefusedGatewayShowsTheAttempts) {
  ASSERT_NO_FATAL_FAILURE(toVpnPage());
  ASSERT_EQ(net->inGateway("nft list table inet pellix_road >/dev/null 2>&1 || "
                           "(nft add table inet pellix_road && nft add chain inet pellix_road in "
                           "\"{ type filter hook input priority 0; }\" && nft add rule inet pellix_road in udp dport " +
                           std::to_string(kRejectedPort) + " reject with icmp type prot-unreachable)"),
            0);
  struct Case {
    const char* file;
    int port;
    const char* issue;
  };
  const Case cases[] = {
      {"refused.conf", Network::kClosedPort, "соединение отклонено"},
      {"rejected.conf", kRejectedPort, "ошибка UDP"},
  };
  const QRegularExpression attempt(QStringLiteral("^Попытка 1 · IPv4 · ↑ [1-9][0-9]*  ↓ 0 · (.+)$"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    pick(writeProfile(QString::fromLatin1(c.file),
                      net->profile(std::string(Network::kGatewayIp) + ":" + std::to_string(c.port))));
    ASSERT_TRUE(spinUntil([&] { return text(find("vpn-profile-name")) == QLatin1String(c.file); }))
        << text(find("vpn-profile-name")).toStdString() << " / " << text(find("vpn-error")).toStdString();
    EXPECT_EQ(text(find("vpn-profile-state")), QStringLiteral("Ещё не сохранён"));
    click("vpn-verify");
    ASSERT_TRUE(spinUntil([&] { return !find("vpn-progress") && find("vpn-error"); }, 60000));
    const QStringList lines = text(find("vpn-error")).split(u'\n');
    ASSERT_EQ(lines.size(), 3) << text(find("vpn-error")).toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("Не удалось установить UDP-соединение со шлюзом. Проверьте доступ приложения к сети."));
    EXPECT_TRUE(lines[1].isEmpty());
    const QRegularExpressionMatch line = attempt.match(lines[2]);
    ASSERT_TRUE(line.hasMatch()) << lines[2].toStdString();
    EXPECT_EQ(line.captured(1), QString::fromUtf8(c.issue));
    // The failed check keeps the pick and stores nothing.
    EXPECT_EQ(text(find("vpn-profile-state")), QStringLiteral("Ещё не сохранён"));
    EXPECT_EQ(text(find("vpn-verify")), QStringLiteral("Проверить и сохранить"));
    EXPECT_EQ(top(), QStringLiteral("vpn"));
    shot(QStringLiteral("vpn-") + QString::fromLatin1(c.file).section(u'.', 0, 0));
  }
}

TEST_F(Road, TunnelRouteFromConsentToSignOut) {
  ASSERT_NO_FATAL_FAILURE(toVpnPage());
  // The working profile: the check connects and the road goes on to sign-in.
  pick(writeProfile(QStringLiteral("gateway.conf"), net->profile()));
  ASSERT_TRUE(spinUntil([&] { return text(find("vpn-profile-name")) == QStringLiteral("gateway.conf"); }));
  click("vpn-verify");
  ASSERT_NE(waitFor("sign-in-page", 60000), nullptr) << "top route: " << top().toStdString();
  shot(QStringLiteral("sign-in"));
  type("email", QString::fromStdString(users[0]["email"]));
  type("password", QString::fromStdString(users[0]["password"]));
  click("sign-in");
  ASSERT_TRUE(spinUntil([&] { return top() == QStringLiteral("workspace"); }, 60000)) << top().toStdString();
  ASSERT_NE(waitFor("workspace"), nullptr);

  // The workspace holds an event queue poll open through the tunnel; a
  // message posted meanwhile answers it and the next poll follows.
  ASSERT_TRUE(spinUntil([&] { return polls() > 0; }, 30000));
  const int before = polls();
  std::random_device rd;
  const std::string content = "туннель-" + std::to_string(rd() % 1000000);
  postAsHamlet(content);
  EXPECT_TRUE(spinUntil([&] { return polls() > before; }, 30000)) << "the long poll did not return";
  EXPECT_TRUE(spinUntil([&] { return shows(window()->contentItem(), QString::fromStdString(content)); }, 15000))
      << "the message is not on screen";
  shot(QStringLiteral("workspace"));

  // Sign-out from the settings tab leads back to the connection page.
  for (int i = 0; i < 6 && !find("settings-logout"); ++i) {
    const QByteArray tab = "tab-" + QByteArray::number(i);
    if (QQuickItem* t = find(tab.constData())) QMetaObject::invokeMethod(t, "clicked");
    spinFor(200);
  }
  click("settings-logout");
  click("switch-confirm");
  ASSERT_TRUE(spinUntil([&] { return top() == QStringLiteral("connection"); }, 30000)) << top().toStdString();
  EXPECT_NE(waitFor("connection"), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QStandardPaths::setTestModeEnabled(true);
  QGuiApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("pellix-tunnel-road-test"));
  QSettings().clear();
  ::testing::InitGoogleTest(&argc, argv);
  int status = 1;
  try {
    if (::geteuid() == 0 && std::getenv("PELLIX_TEST_CA") && std::getenv("KEYRING_RUN_DIR")) net = new Network();
    status = RUN_ALL_TESTS();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tunnel road: %s\n", e.what());
  }
  delete net;  // its processes, links and folder go with it
  net = nullptr;
  return status;
}
