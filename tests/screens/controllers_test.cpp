// The screens' controllers without a window: failure texts, the look's
// stored form, the connection page's rules, the retry schedule under a
// hand-driven clock, and the composition root's build and tear-down order.
#include "core/session_vault.h"
#include "screens/app_appearance.h"
#include "screens/connection/connection_page.h"
#include "screens/connectivity.h"
#include "screens/escaped_html.h"
#include "screens/friendly_fault.h"
#include "screens/graphemes.h"
#include "screens/lifecycle/life_cycle.h"
#include "screens/look.h"
#include "screens/navigator.h"
#include "screens/signin/sign_in_page.h"
#include "screens/snack_bars.h"
#include "support.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;

namespace {

// The general text, expected for faults without one of their own and for exceptions that aren't a
// Fault.
const QString kNoConnection = QStringLiteral("Нет связи с Zulip. Проверьте подключение к серверу.");

TEST(FriendlyFault, EveryFaultHasItsText) {
  const std::map<Fault, QString> special = {
      {Fault::login, QStringLiteral("Проверьте почту и пароль учётной записи Zulip.")},
      {Fault::realmMismatch, QStringLiteral("Адрес организации отличается от введённого. Вход остановлен.")},
      {Fault::certificate, QStringLiteral("Сертификат сервера не прошёл проверку.")},
      {Fault::rate, QStringLiteral("Слишком много запросов. Попробуйте позже.")},
      {Fault::rejected, QStringLiteral("Zulip отклонил запрос. Проверьте права и данные.")},
      {Fault::malformed, QStringLiteral("Не удалось прочитать ответ Zulip.")},
  };
  // Walks the enum by index, so Fault's values have to run from 0 in step with kFaultNames. A
  // newly added fault is covered at once and is expected to give the general text until it is
  // listed in `special`.
  for (size_t i = 0; i < kFaultNames.size(); ++i) {
    const auto f = static_cast<Fault>(i);
    const auto it = special.find(f);
    EXPECT_EQ(friendlyFault(f), it == special.end() ? kNoConnection : it->second) << toString(f);
    // A fault thrown and caught as an exception has to read the same as the bare value.
    EXPECT_EQ(friendlyFault(std::make_exception_ptr(f)), friendlyFault(f)) << toString(f);
  }
  EXPECT_EQ(friendlyFault(std::make_exception_ptr(std::runtime_error("boom"))), kNoConnection);
}

class Prefs : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  std::unique_ptr<QSettings> prefs = std::make_unique<QSettings>(dir.filePath("p.ini"), QSettings::IniFormat);
  // The store as a restarted app reads it.
  std::unique_ptr<QSettings> reopened() {
    // Pending values are written out before a second object opens the same file. The result is
    // often used as a temporary, which lives to the end of the statement; whatever keeps a
    // reference to it for longer needs it in a variable.
    prefs->sync();
    return std::make_unique<QSettings>(dir.filePath("p.ini"), QSettings::IniFormat);
  }
};

using LookStore = Prefs;

TEST_F(LookStore, RoundTripOfVersionTwo) {
  const Look look{7, 4, 19, BubbleShape::square};
  ASSERT_TRUE(look.save(*prefs));
  EXPECT_EQ(Look::load(*reopened()), look);
  // The stored order differs from the struct's: the shape comes third and the text size last, so
  // {7, 4, 19, square} is written as 7, 4, square, 19.
  EXPECT_EQ(reopened()->value("chat.look.v2").toStringList(), (QStringList{"7", "4", "square", "19"}));
}

TEST_F(LookStore, InvalidVersionTwoFallsBackToTheOlderKey) {
  struct Case {
    const char* name;
    QStringList v2;
  };
  // Each row breaks one thing and leaves the rest valid, so the result shows that a single bad
  // item discards the whole list rather than just that item.
  const Case cases[] = {
      {"text size 16", {"1", "1", "round", "16"}},  {"unknown shape", {"1", "1", "bubbly", "15"}},
      {"accent 10", {"10", "1", "round", "15"}},    {"three items", {"1", "1", "round"}},
      {"wallpaper 6", {"1", "6", "classic", "15"}}, {"not a number", {"x", "1", "classic", "15"}},
  };
  for (const Case& c : cases) {
    // Without this the older key left by the previous round would be picked up, and the default
    // look expected next would not appear.
    prefs->clear();
    prefs->setValue("chat.look.v2", c.v2);
    EXPECT_EQ(Look::load(*reopened()), Look{}) << c.name;
    prefs->setValue("chat.look", 11);
    // The older key packs two choices into one number: 11 % 4 = 3 is the accent and 11 / 4 = 2 the
    // wallpaper. Text size and shape were not part of it and take 15 and classic.
    EXPECT_EQ(Look::load(*reopened()), (Look{3, 2, 15, BubbleShape::classic})) << c.name;
  }
}

TEST_F(LookStore, OlderKeyRange) {
  // The ends of the range and one value between: 0 gives {0, 0}, 5 gives {1, 1} and 11 gives {3,
  // 2}.
  for (int v : {0, 5, 11}) {
    prefs->setValue("chat.look", v);
    EXPECT_EQ(Look::load(*reopened()), (Look{v % 4, v / 4, 15, BubbleShape::classic})) << v;
  }
  // One past the end, one below the start and a word that isn't a number: all three give the
  // default look instead of being clamped.
  for (const QVariant& v : {QVariant(12), QVariant(-1), QVariant("dark")}) {
    prefs->setValue("chat.look", v);
    EXPECT_EQ(Look::load(*reopened()), Look{}) << v.toString().toStdString();
  }
}

TEST(LookColours, BlendsAndCorners) {
  const Look look{0, 0, 15, BubbleShape::classic};
  const Tones light = Tones::of(false), dark = Tones::of(true);
  // The same accent is blended towards black on light tones and towards white on dark ones, so
  // that it stands out from either background.
  EXPECT_EQ(look.accentColor(light), blend(QColor::fromRgba(0xFF3464EB), Qt::black, 0.32));
  EXPECT_EQ(look.accentColor(dark), blend(QColor::fromRgba(0xFF3464EB), Qt::white, 0.52));
  EXPECT_EQ(look.bubble(dark), blend(QColor::fromRgba(0xFF17243A), QColor::fromRgba(0xFF3464EB), 0.35));
  EXPECT_EQ(look.buttonColor(), blend(QColor::fromRgba(0xFF3464EB), Qt::black, 0.28));
  // The flag moves the tight corner of 5 from the first place to the second; the other corners
  // stay at 18.
  EXPECT_EQ(border(BubbleShape::classic, true), (Corners{18, 5, 18, 18}));
  EXPECT_EQ(border(BubbleShape::classic, false), (Corners{5, 18, 18, 18}));
  const Decoration others = look.decoration(light, false);
  EXPECT_EQ(others.fill, light.sheet);
  EXPECT_EQ(others.border, light.divider);
  // The border of this bubble is fully transparent. The third argument, used below, gives it the
  // accent colour instead.
  EXPECT_EQ(look.decoration(light, true).border.alpha(), 0);
  EXPECT_EQ(look.decoration(light, true, true).border, light.accent);
}

using ThemeStore = Prefs;

TEST_F(ThemeStore, ModeIsStoredByNameAndReadBack) {
  EXPECT_EQ(AppAppearance(*prefs).mode(), ThemeMode::System);
  AppAppearance(*prefs).chooseTheme(ThemeMode::Dark);
  // Kept in a variable because `restarted` goes on using the settings after this statement.
  auto again = reopened();
  AppAppearance restarted(*again);
  EXPECT_EQ(restarted.mode(), ThemeMode::Dark);
  EXPECT_TRUE(restarted.dark());
  restarted.chooseTheme(ThemeMode::System);
  // reopened() syncs `prefs`, not this second object, so its change has to be written out here
  // before it is read back.
  again->sync();
  EXPECT_EQ(reopened()->value("app.theme").toString(), "system");
  // An empty word, an unknown one and one in the wrong case: names are matched exactly, and
  // whatever doesn't match means following the system.
  for (const char* word : {"", "night", "Dark"}) {
    prefs->setValue("app.theme", word);
    EXPECT_EQ(AppAppearance(*reopened()).mode(), ThemeMode::System) << word;
  }
  // The last word stored above isn't a valid mode, so this object follows the system and turns
  // dark with it.
  AppAppearance follows(*prefs);
  follows.setSystemDark(true);
  EXPECT_TRUE(follows.dark());
  EXPECT_EQ(follows.sheet(), QColor::fromRgba(0xFF17243A));
}

// A mode that leaves the brightness as it was repaints nothing.
TEST_F(ThemeStore, OnlyAFlipOfTheBrightnessChangesTheTones) {
  AppAppearance appearance(*prefs);
  // Set before the spies are attached, so the starting brightness is known to be light and this
  // call isn't counted.
  appearance.setSystemDark(false);
  QSignalSpy mode(&appearance, &AppAppearance::modeChanged), theme(&appearance, &AppAppearance::themeChanged);
  // From following a light system to light by choice: the mode changes, the brightness doesn't.
  appearance.chooseTheme(ThemeMode::Light);
  EXPECT_EQ(mode.size(), 1);
  EXPECT_EQ(theme.size(), 0);
  appearance.chooseTheme(ThemeMode::Dark);
  EXPECT_EQ(mode.size(), 2);
  EXPECT_EQ(theme.size(), 1);
  appearance.setSystemDark(true);  // the chosen mode wins
  EXPECT_EQ(theme.size(), 1);
  appearance.chooseTheme(ThemeMode::System);
  EXPECT_EQ(mode.size(), 3);
  EXPECT_EQ(theme.size(), 1) << "the system is dark too";
  EXPECT_TRUE(appearance.dark());
}

TEST(Graphemes, ClustersCountAsOne) {
  const QString family = QString::fromUtf8("👩‍👩‍👧");
  // Three clusters in eleven UTF-16 units: a letter with a combining accent (2), three emoji
  // joined into one family (8) and a plain letter (1). Counting QChars would give 11.
  const QString text = QString::fromUtf8("е\u0301") + family + "a";
  EXPECT_EQ(graphemeCount(text), 3);
  // The cut falls between clusters, so neither the accent nor a member of the family is split off.
  EXPECT_EQ(firstGraphemes(text, 2), QString::fromUtf8("е\u0301") + family);
  EXPECT_EQ(graphemes(QString()).size(), 0);
}

// Text in the rich-text views shows as text. The expectations are what the
// views' own escaping made of the same text, byte for byte.
TEST(EscapedHtml, MarkupShowsAsTextAndTheRestStaysAsItIs) {
  // Just &, < and > are replaced and a line feed becomes <br>; quotes, tabs, the carriage return
  // and Unicode separators pass through. Text that already looks escaped is escaped once more, so
  // the reader sees it as it was typed.
  const struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"", ""},
      {"a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"},
      {"&amp; is text", "&amp;amp; is text"},
      {"<b>not bold</b>", "&lt;b&gt;not bold&lt;/b&gt;"},
      {"\"double\" and 'single'", "\"double\" and 'single'"},
      {"one\ntwo\n\nthree\n", "one<br>two<br><br>three<br>"},
      {"crlf\r\nend", "crlf\r<br>end"},
      {"tab\there", "tab\there"},
      {"смайл 😀 и 𝄞", "смайл 😀 и 𝄞"},
      {"no\u00a0break\u2028separator", "no\u00a0break\u2028separator"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapedHtml(QString::fromUtf8(c.text)), QString::fromUtf8(c.html)) << c.text;
}

TEST(LifeCycleStates, FromApplicationStateAndVisibility) {
  EXPECT_EQ(LifeCycle::derive(Qt::ApplicationActive, QWindow::Windowed, true), LifeState::Resumed);
  EXPECT_EQ(LifeCycle::derive(Qt::ApplicationInactive, QWindow::Windowed, true), LifeState::Inactive);
  // The window's visibility outranks an active application: minimised counts as hidden although
  // the application state says active.
  EXPECT_EQ(LifeCycle::derive(Qt::ApplicationActive, QWindow::Minimized, true), LifeState::Hidden);
  // Closed to the tray is not a pause: coming back must not reconnect.
  EXPECT_EQ(LifeCycle::derive(Qt::ApplicationActive, QWindow::Hidden, true), LifeState::Hidden);
  EXPECT_EQ(LifeCycle::derive(Qt::ApplicationSuspended, QWindow::Windowed, true), LifeState::Paused);
  // The signal belongs to the change of state, not to the call: the second Resumed in a row adds
  // nothing, so the count stays at 1.
  LifeCycle life;
  int resumed = 0;
  QObject::connect(&life, &LifeCycle::resumed, [&] { ++resumed; });
  life.setState(LifeState::Paused);
  life.setState(LifeState::Resumed);
  life.setState(LifeState::Resumed);
  EXPECT_EQ(resumed, 1);
}

// The results name the connection too: going from Wi-Fi to a cable while
// online must change what the tunnel's network watch compares.
TEST(ConnectivityResults, NameTheReachabilityAndTheConnection) {
  using R = QNetworkInformation::Reachability;
  using M = QNetworkInformation::TransportMedium;
  // The reachability comes first and the medium second. An unknown medium adds no second entry,
  // and a disconnected network gives just "none", even if a medium is still named.
  const struct {
    R reachability;
    M medium;
    QStringList results;
  } cases[] = {
      {R::Online, M::WiFi, {"online", "wifi"}},     {R::Online, M::Ethernet, {"online", "ethernet"}},
      {R::Site, M::Cellular, {"site", "cellular"}}, {R::Online, M::Unknown, {"online"}},
      {R::Disconnected, M::WiFi, {"none"}},         {R::Unknown, M::Unknown, {"unknown"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Connectivity::resultsOf(c.reachability, c.medium), c.results);
}

// The platform's backend costs the first frame; it loads when first asked.
TEST(ConnectivityResults, ThePlatformBackendLoadsOnStartNotOnConstruction) {
  // The backend is one per process and stays loaded, so its absence can be checked just as long as
  // no earlier test has loaded it.
  if (QNetworkInformation::instance()) GTEST_SKIP() << "loaded by an earlier test";
  Connectivity net;
  EXPECT_EQ(QNetworkInformation::instance(), nullptr);
  EXPECT_EQ(net.results(), QStringList{"unknown"});
  // Results set by hand take the place of the platform's: the start() that follows neither loads
  // the backend nor overwrites them.
  net.setResults({"online"});
  net.start();  // by hand: the backend stays unasked
  EXPECT_EQ(QNetworkInformation::instance(), nullptr);
  EXPECT_EQ(net.results(), QStringList{"online"});
}

TEST(SnackBarQueue, WaitsReplacesAndKeepsActions) {
  SnackBars bars;
  bars.show(QStringLiteral("один"), 50);
  // The second text waits until the first has had its time, so "один" is still the one showing on
  // the next line.
  bars.show(QStringLiteral("два"), 50);
  EXPECT_EQ(bars.text(), "один");
  ASSERT_TRUE(spinUntil([&] { return bars.text() == "два"; }, 2000));
  bool used = false;
  // The final `true` puts this bar up in place of the current one instead of queueing it. Its time
  // of 10 is well below the 60 waited next, so it is the action that keeps it visible.
  bars.show({QStringLiteral("с действием"), 10, QStringLiteral("Повторить"), [&] { used = true; }}, true);
  spinFor(60);
  EXPECT_EQ(bars.text(), "с действием");  // an action keeps it up
  // Triggering runs the action and takes the bar down.
  bars.trigger();
  EXPECT_TRUE(used);
  EXPECT_FALSE(bars.visible());
}

// The navigator: typed results, the top route, dialogs on top.
TEST(NavigatorRoutes, ResultsAndTop) {
  Navigator nav;
  nav.define("home", QUrl("qrc:/home.qml"));
  nav.define("page", QUrl("qrc:/page.qml"));
  // The last argument marks the route as a dialog.
  nav.define("ask", QUrl("qrc:/ask.qml"), true);
  auto* home = new RouteModel;
  nav.setHome("home", home);
  EXPECT_EQ(nav.topName(), "home");

  // The outer optional tells whether push() has finished, the inner one whether the page left a
  // result. Going back therefore sets the outer one and leaves the inner empty.
  std::optional<std::optional<QVariant>> got;
  auto* page = new RouteModel;
  // A coroutine lambda reads its captures through the lambda object, so it needs a name and has to
  // live until the push has finished; calling a temporary would leave the captures dangling.
  auto run = [&]() -> QCoro::Task<> { got = co_await nav.push("page", page); };
  // The task isn't awaited. It runs up to its first wait, by which time the page is already on
  // top.
  run();
  EXPECT_TRUE(nav.isTop(page));
  std::optional<std::optional<QString>> answer;
  const QList<AskModel::Button> buttons{{"yes", "Да", true}};
  auto ask = [&]() -> QCoro::Task<> { answer = co_await nav.ask("t", "x", buttons); };
  ask();
  EXPECT_EQ(nav.topName(), "ask");
  EXPECT_FALSE(nav.topRoute()->covered());
  // The cast holds because the check above found the "ask" dialog on top.
  static_cast<AskModel*>(nav.topModel())->press("yes");
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, QString("yes"));
  EXPECT_TRUE(nav.isTop(page));

  EXPECT_TRUE(nav.back());
  ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
  EXPECT_FALSE(got->has_value());  // left without a result
  EXPECT_FALSE(nav.back());        // the home page stays
  EXPECT_TRUE(home->shown());

  // An undefined route answers nothing at once.
  std::optional<std::optional<QVariant>> none;
  auto missing = [&]() -> QCoro::Task<> { none = co_await nav.push("nowhere", new RouteModel); };
  missing();
  // Asserted without spinning the event loop: the push has to finish inside the call itself, and
  // the caller isn't left waiting for a page that can't open.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

// The connection page over a recorded kit and the test's own clock.
class Connection : public Prefs {
 protected:
  // The routes need to be defined up front, because pushing an undefined name finishes at once
  // without a result and a test would then wait in vain for its page.
  void SetUp() override {
    nav.define("connection", QUrl("qrc:/c.qml"));
    nav.define("signIn", QUrl("qrc:/s.qml"));
    nav.define("workspace", QUrl("qrc:/w.qml"));
    nav.define("ask", QUrl("qrc:/a.qml"), true);
    kit = std::make_shared<RecordingKit>(*prefs, store, nullptr, nullptr);
    kit->server = &server;
    // The workspace route is a bare model here; the test closes it with the
    // text the workspace would answer.
    kit->setWorkspaceFactory([](Attempt&, QSettings&, Navigator&) { return new RouteModel; });
  }
  // The page reads the stored settings when it is built, so tests that depend on them fill `prefs`
  // before calling this. The timer moves into the page; `clock` is a plain pointer through which
  // the test fires it, valid while the page keeps the timer.
  ConnectionPage& open() {
    auto timer = std::make_unique<ManualTimer>(&timerLog);
    clock = timer.get();
    page = new ConnectionPage(kit, nav, &life, std::move(timer));
    nav.setHome("connection", page);
    return *page;
  }
  // Waits for the attempt to end.
  void settle() {
    // A waiting retry doesn't count as busy, so this also returns between two automatic attempts.
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
  }
  // Returns the outcome instead of asserting, so the test itself stops on failure and can add its
  // own message.
  bool waitTop(const QString& name) {
    return spinUntil([&] { return nav.topName() == name; });
  }

  MemoryStore store;
  ScriptedServer server;
  Navigator nav;
  LifeCycle life;
  std::shared_ptr<RecordingKit> kit;
  // Collects the delays, in seconds, for which the timer was set, in order; the retry tests read
  // the schedule from it.
  ManualTimer::Log timerLog;
  ManualTimer* clock = nullptr;
  ConnectionPage* page = nullptr;
};

TEST_F(Connection, TextsFollowTheFieldAndTheRoute) {
  ConnectionPage& p = open();
  EXPECT_EQ(p.address(), "");
  EXPECT_FALSE(p.canSubmit());
  EXPECT_EQ(p.fieldError(), "");
  EXPECT_EQ(p.mainText(), "Продолжить");
  // A path is refused, while the outer spaces, capital letters and closing slash used below are
  // accepted. An empty field can't be submitted either but shows no error.
  p.change("chat.example.org/path");
  EXPECT_EQ(p.fieldError(), "Укажите домен или HTTPS без пути, логина и параметров.");
  EXPECT_FALSE(p.canSubmit());
  p.change("  HTTPS://Chat.Example.org/ ");
  EXPECT_TRUE(p.canSubmit());
  EXPECT_EQ(p.routeLine(), "Напрямую по HTTPS");

  p.pasteExample();
  EXPECT_EQ(p.address(), LocalLab::hostA());
  EXPECT_TRUE(p.demo());
  EXPECT_EQ(p.routeLine(), "Демо · без запросов к серверу");
  p.chooseRoute(false);
  EXPECT_TRUE(p.demo());  // the direct route keeps the demo
  // One character more and it is no longer the example address, which ends the demo.
  p.change(LocalLab::hostA() + "x");
  EXPECT_FALSE(p.demo());
  p.pasteExample();
  // The demo works without a server, so choosing the tunnel ends it even though the address stays.
  p.chooseRoute(true);
  EXPECT_FALSE(p.demo());
  EXPECT_EQ(p.routeLine(), "Только Pellix · без прямого подключения");
  EXPECT_EQ(p.mainText(), "Настроить VPN");
  // Written after the page was built and still noticed: the page looks at the stored tunnel when
  // asked. It counts because its realm matches the address in the field.
  prefs->setValue("vpn.realm", "https://" + LocalLab::hostA());
  EXPECT_TRUE(p.storedVpn());
  EXPECT_TRUE(p.showVpnSettings());
  EXPECT_EQ(p.mainText(), "Подключиться");
}

// Each edit signals only the group whose values it changed, so a view
// repaints what changed; `changed` comes with every edit.
TEST_F(Connection, EditsSignalTheirOwnGroup) {
  ConnectionPage& p = open();
  QSignalSpy address(&p, &ConnectionPage::addressChanged);
  QSignalSpy route(&p, &ConnectionPage::routeChanged);
  QSignalSpy attempt(&p, &ConnectionPage::attemptChanged);
  QSignalSpy any(&p, &ConnectionPage::changed);
  // The order in the vectors below is address, route, attempt, then the signal that comes with
  // each edit.
  const auto counts = [&] { return std::vector<qsizetype>{address.size(), route.size(), attempt.size(), any.size()}; };

  p.change("chat.example.org");
  EXPECT_EQ(counts(), (std::vector<qsizetype>{1, 0, 0, 1}));
  p.chooseRoute(true);
  EXPECT_EQ(counts(), (std::vector<qsizetype>{1, 1, 0, 2}));
  p.stopRetries();  // nothing to stop
  EXPECT_EQ(counts(), (std::vector<qsizetype>{1, 1, 0, 3}));
  // Two groups change here but `changed` comes once, taking it from 3 to 4.
  p.pasteExample();  // another address, the direct demo route
  EXPECT_EQ(counts(), (std::vector<qsizetype>{2, 2, 0, 4}));
  p.submit();
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(counts(), (std::vector<qsizetype>{2, 2, 1, 5}));
  // The attempt first has to reach its dialog, so that back() closes that and not something else.
  ASSERT_TRUE(waitTop("ask"));
  nav.back();
  settle();
  // The end of the attempt is signalled as well as its start.
  EXPECT_EQ(counts(), (std::vector<qsizetype>{2, 2, 2, 6}));
}

TEST_F(Connection, StartsFromStoredPreferences) {
  prefs->setValue("via.vpn", true);
  prefs->setValue("lab.server", "chat.example.org");
  // This tunnel belongs to another server, so it doesn't count as stored for the address in the
  // field, and the button offers to set one up.
  prefs->setValue("vpn.realm", "https://other.example.org");
  ConnectionPage& p = open();
  EXPECT_EQ(p.address(), "chat.example.org");
  EXPECT_TRUE(p.viaVpn());
  EXPECT_FALSE(p.storedVpn());
  EXPECT_EQ(p.mainText(), "Настроить VPN");
  // An address and a route are stored but "lab.resume" isn't, and without it start-up leaves the
  // connecting to the user.
  p.startUp();
  EXPECT_FALSE(p.busy());  // nothing connects by itself

  prefs->clear();
  prefs->setValue("connection.demo", true);
  prefs->setValue("lab.server", LocalLab::hostB());
  // A second page outside the navigator and without a life cycle; it is here just to read the
  // changed settings.
  ConnectionPage demo(kit, nav, nullptr, std::make_unique<ManualTimer>(&timerLog));
  EXPECT_TRUE(demo.demo());
  EXPECT_EQ(demo.address(), LocalLab::hostB());
}

// Build order, demo sign-in and tear-down order of one demonstration session.
TEST_F(Connection, DemoSessionBuildsSignsInAndTearsDown) {
  ConnectionPage& p = open();
  p.pasteExample();
  p.submit();
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(p.mainText(), "Подключение…");
  ASSERT_TRUE(waitTop("ask"));
  auto* dialog = static_cast<AskModel*>(nav.topModel());
  EXPECT_EQ(dialog->title(), "Вход в демочаты");
  EXPECT_EQ(dialog->text(), LocalLab::hostA() + "\n\nТестовый пользователь " + demoFirstName() +
                                ". Пароль не нужен. Сообщения и черновики останутся в памяти до выхода.");
  ASSERT_EQ(dialog->buttons().size(), 2);
  dialog->press("yes");
  ASSERT_TRUE(waitTop("workspace"));
  // The attempt can be reached while the workspace is open. In the demo it has a signed-in session
  // but neither a hub nor a transport, because there is no server to talk to.
  const Attempt* a = p.attempt();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->session->signedIn());
  EXPECT_EQ(a->live, nullptr);
  EXPECT_EQ(a->transport, nullptr);
  // The address and the demo flag are remembered after signing in, but no credential is stored.
  EXPECT_EQ(prefs->value("lab.server").toString(), LocalLab::hostA());
  EXPECT_EQ(prefs->value("connection.demo").toBool(), true);
  EXPECT_TRUE(store.records.isEmpty());

  // "Сменить" in the demo: the other host, demo kept.
  nav.topModel()->finish(LocalLab::hostB());
  settle();
  // The demo builds no transport, live hub or push, so there is nothing but the session to clear.
  EXPECT_EQ(kit->steps, (QStringList{"gate", "session", "clear"}));
  EXPECT_EQ(p.address(), LocalLab::hostB());
  EXPECT_TRUE(p.demo());
  EXPECT_EQ(prefs->value("lab.server").toString(), LocalLab::hostB());
  EXPECT_EQ(p.attempt(), nullptr);
  EXPECT_TRUE(store.records.isEmpty());
}

TEST_F(Connection, DemoDialogCancelledEndsWithoutError) {
  ConnectionPage& p = open();
  p.pasteExample();
  p.submit();
  ASSERT_TRUE(waitTop("ask"));
  nav.back();
  settle();
  // Declining is the user's choice, not a failure, so the page returns without an error text.
  EXPECT_FALSE(p.hasError());
  EXPECT_EQ(nav.topName(), "connection");
}

// A real server on the direct route: the sign-in page, the hub, then every
// object torn down in reverse order; signing out forgets the credential.
TEST_F(Connection, DirectSessionOrderAndSignOut) {
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.submit();
  // On a timeout the message shows how far the attempt got: its error, the steps of the kit and
  // the paths asked of the server.
  ASSERT_TRUE(waitTop("signIn")) << p.error().toStdString() << " " << kit->steps.join(",").toStdString() << " "
                                 << server.paths.join(",").toStdString();
  auto* signIn = static_cast<SignInPage*>(nav.topModel());
  EXPECT_EQ(signIn->heading(), "Вход в организацию");
  EXPECT_EQ(signIn->authority(), "chat.example.org");
  EXPECT_EQ(signIn->note(), "Прямое подключение по HTTPS. Введите почту и пароль Zulip.");
  signIn->setEmail("  ira@example.org ");
  signIn->setPassword("wrong");
  signIn->submit();
  EXPECT_TRUE(signIn->password().isEmpty());  // emptied before the answer
  ASSERT_TRUE(spinUntil([&] { return !signIn->busy(); }));
  EXPECT_EQ(signIn->error(), "Проверьте почту и пароль учётной записи Zulip.");
  // The password was emptied on submitting, so a new one has to be typed before the next try. The
  // e-mail stays exactly as it was entered, spaces included.
  EXPECT_FALSE(signIn->canSubmit());
  EXPECT_EQ(signIn->email(), "  ira@example.org ");
  signIn->setPassword("secret");
  signIn->setRemember(true);
  signIn->submit();
  ASSERT_TRUE(waitTop("workspace"));
  EXPECT_EQ(prefs->value("lab.resume").toBool(), true);
  // The record's key is made from the server's address and the route, so a lookup needs the same
  // pair.
  EXPECT_TRUE(store.records.contains(SessionVault::key(QUrl("https://chat.example.org"), RouteMode::direct)));
  ASSERT_NE(p.attempt()->live, nullptr);

  // Finishing with the server's own address means signing out: the credential is forgotten,
  // automatic sign-in is switched off and the field is emptied.
  nav.topModel()->finish(QString("chat.example.org"));  // "Выйти"
  settle();
  // The first six steps build, the rest take down. The credential is forgotten first, while the
  // session is still there; then push, the live hub and the session go, and the transport they ran
  // over is closed last.
  EXPECT_EQ(kit->steps, (QStringList{"transport", "gate", "session", "alerts", "live", "push", "forget", "dispose push",
                                     "stop live", "clear", "close transport"}));
  EXPECT_TRUE(store.records.isEmpty());
  EXPECT_EQ(prefs->value("lab.resume").toBool(), false);
  EXPECT_FALSE(prefs->contains("lab.server"));
  EXPECT_EQ(p.address(), "");
  EXPECT_FALSE(p.hasError());
}

TEST_F(Connection, StoredCredentialSignsInByItselfAndSwitchResetsTheRoute) {
  // A remembered sign-in of this server and route.
  {
    // A separate session against the same scripted server, used to produce a genuine stored
    // credential. The block ends its life before the page is opened.
    ZulipSession s(RouteGate::demo(server.operation()));
    ASSERT_TRUE(spinUntil([&] { return true; }));
    // The order is fixed: the server is discovered first, then the sign-in gives the session
    // something to save.
    auto run = [&]() -> QCoro::Task<> {
      co_await s.discover(QUrl("https://chat.example.org"), RouteMode::direct);
      co_await s.signIn("ira@example.org", "secret");
      co_await SessionVault::save(s, store);
    };
    run();
    // Saving is the last step, so a record in the store shows that the two before it went through.
    ASSERT_TRUE(spinUntil([&] { return !store.records.isEmpty(); }));
  }
  // Start-up needs both the permission to sign in by itself and the address; the credential is
  // then looked up for that server and route.
  prefs->setValue("lab.resume", true);
  prefs->setValue("lab.server", "chat.example.org");
  ConnectionPage& p = open();
  EXPECT_EQ(p.address(), "chat.example.org");
  p.startUp();
  ASSERT_TRUE(waitTop("workspace"));
  // The credential was restored from the store, and the workspace opened without a password being
  // typed here.
  EXPECT_TRUE(kit->steps.contains("restore"));
  // An empty text isn't the same as no result: it asks for another server, so the address, the
  // route, automatic sign-in and the stored record are all reset.
  nav.topModel()->finish(QString());  // "Сменить"
  settle();
  EXPECT_EQ(p.address(), "");
  EXPECT_FALSE(p.viaVpn());
  EXPECT_EQ(prefs->value("lab.server").toString(), "");
  EXPECT_EQ(prefs->value("via.vpn").toBool(), false);
  EXPECT_EQ(prefs->value("lab.resume").toBool(), false);
  EXPECT_TRUE(store.records.isEmpty());
}

TEST_F(Connection, ForgettingFailsAfterTheWorkspace) {
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.submit();
  ASSERT_TRUE(waitTop("signIn"));
  auto* signIn = static_cast<SignInPage*>(nav.topModel());
  signIn->setEmail("ira@example.org");
  signIn->setPassword("secret");
  signIn->setRemember(true);
  signIn->submit();
  ASSERT_TRUE(waitTop("workspace"));
  // Set after the sign-in has stored its record, so that it is the removal which fails.
  store.failRemoves = true;
  nav.back();  // left by the back action: nothing returned
  settle();
  EXPECT_EQ(p.error(), "Не удалось удалить сохранённый ключ. Автовход отключён.");
  // Switched off although the record could not be removed, so the next start doesn't sign in with
  // what was left behind.
  EXPECT_EQ(prefs->value("lab.resume").toBool(), false);
  EXPECT_EQ(p.address(), "chat.example.org");  // nothing returned: the field stays
}

TEST_F(Connection, StoreFailureAfterSignInIsToldOnce) {
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.submit();
  ASSERT_TRUE(waitTop("signIn"));
  auto* signIn = static_cast<SignInPage*>(nav.topModel());
  signIn->setEmail("ira@example.org");
  signIn->setPassword("secret");
  signIn->setRemember(true);
  // Has to be set before submitting, because the credential is written right after the sign-in.
  // The sign-in itself still succeeds, so this leads to a notice and not to an error on the page.
  store.failWrites = true;
  signIn->submit();
  ASSERT_TRUE(waitTop("ask"));
  EXPECT_EQ(static_cast<AskModel*>(nav.topModel())->title(), "Вход выполнен");
  // The workspace opens after the notice is closed, and the session goes on without automatic
  // sign-in.
  static_cast<AskModel*>(nav.topModel())->press("ok");
  ASSERT_TRUE(waitTop("workspace"));
  EXPECT_EQ(prefs->value("lab.resume").toBool(), false);
  nav.back();
  settle();
  EXPECT_EQ(p.attempt(), nullptr);
}

TEST_F(Connection, PasswordSignInOffOnTheServer) {
  // Set before the page connects, because this is learnt from the server during discovery, before
  // a sign-in page could be shown.
  server.passwordLogin = false;
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.submit();
  settle();
  EXPECT_EQ(p.error(), "Вход по почте отключён на сервере.");
  EXPECT_FALSE(p.retrying());
  // The attempt ended early, yet the transport it had opened is still closed.
  EXPECT_EQ(kit->steps.last(), "close transport");
  EXPECT_EQ(p.mainText(), "Повторить");
}

// The schedule: 4, 10, 20, 45, then every 90 s, only for an automatic
// attempt with automatic sign-in on that failed with dns, unavailable or rate.
TEST_F(Connection, RetryScheduleOnTheDirectRoute) {
  // Stays in force until it is reset, so each discovery up to that point fails in the same way.
  server.discoverFault = Fault::dns;
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.submit();  // manual
  settle();
  EXPECT_EQ(p.error(), "Нет связи с Zulip. Проверьте подключение к серверу.");
  EXPECT_FALSE(p.retrying());
  EXPECT_TRUE(timerLog.delays.empty());

  prefs->setValue("lab.resume", true);
  // The first argument marks the attempt as automatic. Together with "lab.resume" above, this lets
  // the same fault that was final for the manual attempt start the schedule.
  p.submit(true, false);  // automatic, as at start-up
  settle();
  ASSERT_TRUE(p.retrying());
  // Each firing runs one attempt, which has to end before the next delay is set. The automatic
  // failure above set 4 s, and the six here add 10, 20, 45, 90, 90 and 90.
  for (int i = 0; i < 6; ++i) {
    clock->fire();
    settle();
  }
  EXPECT_EQ(timerLog.delays, (std::vector<int>{4, 10, 20, 45, 90, 90, 90}));
  // One manual attempt, one automatic and six retries make 8.
  EXPECT_EQ(server.discoveries, 8);

  // A pending retry runs at once when the app is resumed.
  life.setState(LifeState::Paused);
  // The resumed signal comes with the change from Paused, so both calls are needed. The attempt it
  // starts fails as well and sets the timer again, which is what the next fire() uses.
  life.setState(LifeState::Resumed);
  settle();
  EXPECT_EQ(server.discoveries, 9);

  // Discovery succeeding resets the schedule; a later failure starts at 4 s.
  server.discoverFault.reset();
  clock->fire();
  // With discovery working and no stored credential, the attempt goes on to the sign-in page, and
  // the schedule's index is back at 0.
  ASSERT_TRUE(waitTop("signIn"));
  EXPECT_FALSE(p.retrying());
  EXPECT_EQ(p.attemptIndex(), 0);
  nav.back();
  settle();

  // Faults that are not retried, and the user stopping the retries.
  server.discoverFault = Fault::certificate;
  p.submit(true, false);
  settle();
  EXPECT_FALSE(p.retrying());
  EXPECT_EQ(p.error(), "Сертификат сервера не прошёл проверку.");
  EXPECT_EQ(prefs->value("lab.resume").toBool(), false);  // the sign-in page turned it off
  // Switched on again, because without it the next automatic attempt would not be retried whatever
  // the fault.
  prefs->setValue("lab.resume", true);
  server.discoverFault = Fault::rate;
  // Remembered so that the end of the test can show that exactly one delay was set and that
  // stopping the retries set no other.
  const size_t before = timerLog.delays.size();
  p.submit(true, false);
  settle();
  ASSERT_TRUE(p.retrying());
  // The first step again and not 90: the successful discovery in between has restarted the
  // schedule.
  EXPECT_EQ(timerLog.delays.back(), 4);
  p.stopRetries();
  EXPECT_FALSE(p.retrying());
  EXPECT_FALSE(clock->pending());
  EXPECT_EQ(timerLog.delays.size(), before + 1);
}

TEST_F(Connection, NoRetryWithoutAutomaticSignIn) {
  // A fault that would be retried, in an automatic attempt; what is missing is "lab.resume", and
  // that alone prevents the retry.
  server.discoverFault = Fault::unavailable;
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.submit(true, false);
  settle();
  EXPECT_FALSE(p.retrying());
}

TEST_F(Connection, TunnelRouteWithoutTunnelScreensFailsClearly) {
  ConnectionPage& p = open();
  p.change("chat.example.org");
  p.chooseRoute(true);
  p.submit();
  settle();
  EXPECT_EQ(p.error(), "Не удалось запустить AmneziaWG. Попробуйте заново открыть приложение.");
  // The attempt stops at the tunnel: no transport, gate or session is built, so a failed tunnel
  // doesn't fall back to the direct route.
  EXPECT_EQ(kit->steps, QStringList{"tunnel"});
  EXPECT_EQ(p.attempt(), nullptr);
}

}  // namespace
