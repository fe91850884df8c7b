// Desktop alerts against a fake host on a real method channel: which messages
// of a batch raise a toast, which toasts are dismissed, clicks and settings.
#include "core/desktop_alerts.h"
#include "core/live_desktop_channel.h"
#include "core/session.h"
#include "engine/messenger.h"
#include "engine/method_channel.h"
#include "live_support.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace pellix;
using nlohmann::json;
using pellix::lt::settle;
using pellix::lt::spinUntil;

namespace {

// Feeds batches of queue events to the alerts and follows the outcome over an in-process message
// bus to a fake host and back. The registration is handed over first, because mutes and channel
// settings come from it and later events only amend them. The list of live alerts changes within
// the call that takes a batch, so it can be checked at once. Host calls and their replies travel
// asynchronously, so tests spin the event loop until the expected number of calls has arrived.
// Where a surplus call would be a failure, they settle a little longer and count again.
constexpr qint64 kOwnId = 7;
constexpr qint64 kMuted = 13;

// The host program's side of the desktop channel: records calls and answers
// "show" with `showAnswer`.
struct FakeDesktop {
  // The handler captures this object by pointer, so the object must stay where it was built for as
  // long as the channel can deliver calls.
  explicit FakeDesktop(engine::Messenger& host) : channel(host, kDesktopChannel) {
    channel.setMethodCallHandler([this](const engine::MethodCall& call, std::shared_ptr<engine::MethodResult> r) {
      // Recorded before the method is looked at, so calls answered with an error or as not
      // implemented are counted too.
      calls.push_back({call.method, call.arguments});
      if (call.method == "status") {
        // A fixed answer that does not follow startupValue, so a test can tell a value taken from
        // "status" from one the app merely sent.
        r->success(engine::Map{{"startup", true}, {"tray", false}, {"blocked", true}});
      } else if (call.method == "show") {
        // An error and a plain false are separate failures with separate texts on the app side;
        // showFails wins when both are set.
        if (showFails)
          r->error("toast", "Windows notifications unavailable");
        else
          r->success(showAnswer);
      } else if (call.method == "dismiss" || call.method == "settings") {
        r->success();
      } else if (call.method == "startup") {
        // An argument that is not a bool leaves the last value in place, yet the call still
        // succeeds.
        if (call.arguments.asBool()) startupValue = *call.arguments.asBool();
        r->success();
      } else {
        r->notImplemented();
      }
    });
  }

  // Lists the arguments of one method in call order. A call without a string argument gets a
  // placeholder, which sets a dismissal of everything apart from the dismissal of a single tag.
  std::vector<std::string> tagsOf(const std::string& method) const {
    std::vector<std::string> out;
    for (const auto& [m, arg] : calls)
      if (m == method) out.push_back(arg.asString() ? *arg.asString() : std::string("<all>"));
    return out;
  }

  engine::MethodChannel channel;
  std::vector<std::pair<std::string, engine::Value>> calls;
  bool showAnswer = true;
  bool showFails = false;
  bool startupValue = false;
};

// The flags belong to the event around the message, not to the message object, while the id is
// written in both places.
json privateMessage(qint64 id, qint64 sender, json flags = json::array()) {
  return {{"type", "message"},
          {"id", id},
          {"flags", flags},
          {"message", {{"id", id}, {"type", "private"}, {"sender_id", sender}, {"content", "<p>hi</p>"}}}};
}

// The sender is fixed at 9, who is neither the own user nor muted at registration, so channel,
// topic and flags decide the outcome.
json streamMessage(qint64 id, qint64 stream, const char* topic, json flags = json::array()) {
  return {{"type", "message"},
          {"id", id},
          {"flags", flags},
          {"message", {{"id", id}, {"type", "stream"}, {"sender_id", 9}, {"stream_id", stream}, {"subject", topic}}}};
}

// Starting policy for the fixture: channel 1 has desktop alerts on, 2 is muted, and 3 leaves the
// setting null. The topic "Unmuted" is an exception inside the muted channel 2, and "Quiet" is a
// muted topic inside channel 1.
json registration() {
  return {
      {"queue_id", "q1"},
      {"last_event_id", -1},
      {"muted_users", {{{"id", kMuted}, {"timestamp", 1}}}},
      {"subscriptions",
       {{{"stream_id", 1}, {"name", "general"}, {"is_muted", false}, {"desktop_notifications", true}},
        {{"stream_id", 2}, {"name", "noisy"}, {"is_muted", true}, {"desktop_notifications", nullptr}},
        {{"stream_id", 3}, {"name", "plain"}, {"is_muted", false}, {"desktop_notifications", nullptr}}}},
      {"user_topics",
       {{{"stream_id", 2}, {"topic_name", "Unmuted"}, {"visibility_policy", 2}, {"last_updated", 1}},
        {{"stream_id", 1}, {"topic_name", "Quiet"}, {"visibility_policy", 1}, {"last_updated", 1}}}},
  };
}

class DesktopAlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    key = DesktopAlerts::preferenceKey(RouteMode::direct, QUrl("https://chat.pellix.test"), kOwnId);
    // Stored before the alerts object is built, so it starts switched on and the tests can feed it
    // without calling setEnabled() first.
    settings->setValue(key, true);
    host = std::make_shared<ChannelDesktopHost>(bus.app());
    alerts = std::make_unique<DesktopAlerts>(*settings, kOwnId, key, host);
    // Without this snapshot there would be no known subscriptions or mutes to judge the first
    // batch by.
    alerts->initialize(registration());
  }

  // Replies still travelling through the messenger arrive before the bus goes.
  void TearDown() override { settle(100); }

  // One batch of queue events (a braced list of one would copy, not wrap).
  void feed(std::initializer_list<json> events) {
    json batch = json::array();
    for (const json& e : events) batch.push_back(e);
    alerts->events(batch);
  }

  // Message ids with a live toast, in the order they were raised.
  std::vector<qint64> liveIds() const {
    std::vector<qint64> ids;
    for (const LiveAlert& a : alerts->liveAlerts()) ids.push_back(a.id);
    return ids;
  }

  // Finds only alerts that are still live and gives an empty string otherwise, so a test that
  // needs the tag of a dismissed toast must fetch it beforehand.
  QString tagOf(qint64 id) const {
    for (const LiveAlert& a : alerts->liveAlerts())
      if (a.id == id) return a.token;
    return {};
  }

  QTemporaryDir dir;
  std::unique_ptr<QSettings> settings;
  QString key;
  // Declared ahead of the fake desktop, the host and the alerts, so it is built before them and
  // destroyed after them.
  engine::MessageBus bus;
  FakeDesktop desktop{bus.host()};
  std::shared_ptr<ChannelDesktopHost> host;
  std::unique_ptr<DesktopAlerts> alerts;
};

TEST_F(DesktopAlertsTest, ChoosesTheMessagesOfABatchThatDeserveAToast) {
  // The callback is given the inner message object, not the event around it, hence the direct look
  // at "content".
  alerts->setSuppressAlert([](const json& m) { return m.value("content", "") == "<p>hush</p>"; });
  json hushed = privateMessage(114, 9);
  hushed["message"]["content"] = "<p>hush</p>";
  // Messages are judged with the whole batch in view: 115, 116 and 117 each come before the event
  // that deletes or reads them and still raise nothing. Topic names match regardless of case, as
  // "quiet" against the registered "Quiet" shows.
  const json batch = {
      privateMessage(101, 9),                           // direct message: yes
      privateMessage(102, kMuted),                      // muted sender
      privateMessage(103, kOwnId),                      // own message
      privateMessage(104, 9, {"read"}),                 // already read
      privateMessage(105, 9, {"historical"}),           // historical
      streamMessage(106, 1, "General"),                 // channel with desktop alerts: yes
      streamMessage(107, 1, "quiet", {"mentioned"}),    // muted topic, even when mentioned
      streamMessage(108, 2, "Other", {"mentioned"}),    // muted channel
      streamMessage(109, 2, "unmuted", {"mentioned"}),  // unmuted topic in a muted channel, mention: yes
      streamMessage(110, 2, "Unmuted"),                 // ... but no mention and null setting
      streamMessage(111, 3, "Talk"),                    // null desktop setting, no mention
      streamMessage(112, 3, "Talk", {"mentioned"}),     // mention: yes
      streamMessage(113, 99, "Unknown"),                // no subscription known
      hushed,                                           // conversation on screen
      privateMessage(115, 9),                           // deleted, single id form
      {{"type", "delete_message"}, {"id", 200}, {"message_id", 115}, {"message_type", "private"}},
      privateMessage(116, 9),  // read in the same batch
      {{"type", "update_message_flags"},
       {"id", 201},
       {"op", "add"},
       {"flag", "read"},
       {"messages", {116}},
       {"all", false}},
      privateMessage(117, 9),  // deleted, bulk form
      {{"type", "delete_message"}, {"id", 202}, {"message_ids", {117}}, {"message_type", "private"}},
      privateMessage(101, 9),  // repeated id
      {{"type", "heartbeat"}, {"id", 203}},
  };
  alerts->events(batch);
  EXPECT_EQ(liveIds(), (std::vector<qint64>{101, 106, 109, 112}));
  ASSERT_TRUE(spinUntil([&] { return desktop.tagsOf("show").size() == 4; }));
  // Reaching four calls does not rule out a fifth on its way, so the count is taken again after a
  // pause.
  settle();
  EXPECT_EQ(desktop.tagsOf("show").size(), 4u);
  for (const LiveAlert& a : alerts->liveAlerts()) {
    EXPECT_EQ(a.token.size(), 16);
    // A tag is sixteen characters of the URL-safe base64 alphabet.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{16}$").match(a.token).hasMatch()) << a.token.toStdString();
  }
  EXPECT_FALSE(alerts->error());
}

TEST_F(DesktopAlertsTest, PolicyAndMuteEventsChangeLaterBatches) {
  // Policy events raise no toast themselves. These mute sender 9, lift the mute of topic "Quiet"
  // under another spelling, and switch desktop alerts on for channel 3.
  feed({
      {{"type", "muted_users"}, {"id", 1}, {"muted_users", {{{"id", 9}, {"timestamp", 2}}}}},
      {{"type", "user_topic"}, {"id", 2}, {"stream_id", 1}, {"topic_name", "quiet"}, {"visibility_policy", 0}},
      {{"type", "subscription"},
       {"id", 3},
       {"op", "update"},
       {"stream_id", 3},
       {"property", "desktop_notifications"},
       {"value", true}},
  });
  feed({privateMessage(301, 9), streamMessage(302, 1, "Quiet"), streamMessage(303, 3, "Talk")});
  // 301 from a now muted sender (9 sends the channel messages too, so they
  // are muted as well): nothing at all.
  EXPECT_TRUE(liveIds().empty());

  // The event carries the complete list of muted users, so an empty one unmutes 9. The topic and
  // channel changes of the first batch remain, which is why 304 and 305 now alert.
  feed({{{"type", "muted_users"}, {"id", 4}, {"muted_users", json::array()}}});
  feed({streamMessage(304, 1, "Quiet"), streamMessage(305, 3, "Talk")});
  // The removal stands ahead of message 306 in the same batch and already applies to it: channel 3
  // has no known subscription by then.
  feed({{{"type", "subscription"}, {"id", 5}, {"op", "remove"}, {"subscriptions", {{{"stream_id", 3}}}}},
        streamMessage(306, 3, "Talk")});
  EXPECT_EQ(liveIds(), (std::vector<qint64>{304, 305}));
}

TEST_F(DesktopAlertsTest, DismissesToastsOfReadAndDeletedMessages) {
  feed({privateMessage(1, 9), privateMessage(2, 9), privateMessage(3, 9), privateMessage(4, 9)});
  ASSERT_TRUE(spinUntil([&] { return desktop.tagsOf("show").size() == 4; }));
  // Fetched while the alerts are live, since the tags cannot be looked up once they are dismissed.
  const QString t1 = tagOf(1), t2 = tagOf(2), t3 = tagOf(3);

  alerts->cancel(QSet<qint64>{1});  // read locally
  feed({{{"type", "delete_message"}, {"id", 10}, {"message_id", 2}}});
  feed({{{"type", "delete_message"}, {"id", 11}, {"message_ids", {3}}}});
  EXPECT_EQ(liveIds(), (std::vector<qint64>{4}));
  ASSERT_TRUE(spinUntil([&] { return desktop.tagsOf("dismiss").size() == 3; }));
  // Each dismissal names one tag, and they reach the host in the order the messages were read or
  // deleted.
  EXPECT_EQ(desktop.tagsOf("dismiss"),
            (std::vector<std::string>{t1.toStdString(), t2.toStdString(), t3.toStdString()}));

  // "all" dismisses everything but the test alert.
  lt::await(alerts->test());
  // The test alert is kept under id 0, behind the message alert raised earlier.
  ASSERT_EQ(liveIds(), (std::vector<qint64>{4, 0}));
  EXPECT_EQ(alerts->testStatus(), QStringLiteral("sent"));
  // The message list is empty here, so the "all" mark alone clears alert 4; id 0 stands for no
  // message and stays.
  feed({{{"type", "update_message_flags"},
         {"id", 12},
         {"op", "add"},
         {"flag", "read"},
         {"messages", json::array()},
         {"all", true}}});
  EXPECT_EQ(liveIds(), (std::vector<qint64>{0}));
}

TEST_F(DesktopAlertsTest, AMessageSeenOnceNeverAlertsAgainAndNothingIsSeenWhileOff) {
  feed({privateMessage(1, 9)});
  // An empty optional drops all live alerts, but the ids already seen are remembered.
  alerts->cancel(std::nullopt);
  feed({privateMessage(1, 9)});  // same id after a new registration
  EXPECT_TRUE(liveIds().empty());

  lt::await(alerts->setEnabled(false));
  EXPECT_FALSE(alerts->enabled());
  // Arrives while alerts are off and is not noted as seen, so the same id can still raise a toast
  // once they are on again.
  feed({privateMessage(2, 9)});
  lt::await(alerts->setEnabled(true));
  feed({privateMessage(2, 9)});
  EXPECT_EQ(liveIds(), (std::vector<qint64>{2}));
}

TEST_F(DesktopAlertsTest, The65thToastDismissesTheOldest) {
  json batch = json::array();
  for (int id = 1; id <= 65; ++id) batch.push_back(privateMessage(id, 9));
  alerts->events(batch);
  const auto ids = liveIds();
  // The limit is 64 live toasts: ids 2 to 65 stay, and id 1, the first raised, is dismissed to
  // make room.
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), 2);
  ASSERT_TRUE(spinUntil([&] { return desktop.tagsOf("dismiss").size() == 1; }));
}

TEST_F(DesktopAlertsTest, ExpiredRecordsArePrunedAtTheNextPost) {
  QDateTime now = QDateTime::currentDateTimeUtc();
  // The clock reads the local variable by reference, so moving the variable moves the time the
  // alerts see.
  alerts->setClock([&now] { return now; });
  feed({privateMessage(1, 9)});
  // Enough for the record of message 1 to expire. It is removed while message 2 is posted, with no
  // timer involved.
  now = now.addSecs(601);
  feed({privateMessage(2, 9)});
  EXPECT_EQ(liveIds(), (std::vector<qint64>{2}));
}

TEST_F(DesktopAlertsTest, AClickOpensTheAlertOnce) {
  int opened = 0;
  alerts->setOpenCallback([&opened] { ++opened; });
  // Clicks come in as calls from the host, so the alerts start listening before one is made.
  alerts->start();
  feed({privateMessage(5, 9)});
  ASSERT_TRUE(spinUntil([&] { return desktop.tagsOf("show").size() == 1; }));
  const QString tag = tagOf(5);

  engine::Reply unknown;
  // A well-formed tag that belongs to no live alert. The count of one below shows that it opened
  // nothing.
  desktop.channel.invokeMethod("opened", std::string("AAAAAAAAAAAAAAAA"), [&](engine::Reply r) { unknown = r; });
  bool answered = false;
  desktop.channel.invokeMethod("opened", tag.toStdString(), [&](engine::Reply r) { answered = r.ok(); });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(opened, 1);
  ASSERT_TRUE(alerts->pendingOpen());
  EXPECT_EQ(alerts->pendingOpen()->id, 5);
  // Opening uses up the live record, which is what makes a repeated click harmless.
  EXPECT_TRUE(liveIds().empty());

  // A second click on the same toast finds no live record.
  answered = false;
  // The repeated click is still answered with success; only the callback stays silent.
  desktop.channel.invokeMethod("opened", tag.toStdString(), [&](engine::Reply r) { answered = r.ok(); });
  ASSERT_TRUE(spinUntil([&] { return answered; }));
  EXPECT_EQ(opened, 1);

  // Unknown methods are not implemented on the app side.
  bool missing = false;
  desktop.channel.invokeMethod("launch", {}, [&](engine::Reply r) { missing = r.isNotImplemented(); });
  ASSERT_TRUE(spinUntil([&] { return missing; }));
}

TEST_F(DesktopAlertsTest, AToastTheHostRefusesIsForgottenWithAnErrorText) {
  desktop.showAnswer = false;
  feed({privateMessage(1, 9)});
  ASSERT_TRUE(spinUntil([&] { return alerts->error().has_value(); }));
  EXPECT_EQ(*alerts->error(), QStringLiteral("Windows не показала уведомление. Проверьте системные настройки."));
  // The alert was recorded before the host had answered, so a refusal has to take it out again.
  EXPECT_TRUE(liveIds().empty());

  desktop.showFails = true;
  feed({privateMessage(2, 9)});
  // Waits for the new text and not for just any error, because the text of the first refusal may
  // still be set.
  ASSERT_TRUE(
      spinUntil([&] { return *alerts->error() == QStringLiteral("Не удалось передать уведомление в Windows."); }));
  EXPECT_TRUE(liveIds().empty());
}

TEST_F(DesktopAlertsTest, SwitchAndSettingsActions) {
  feed({privateMessage(1, 9)});
  lt::await(alerts->setEnabled(false));
  EXPECT_TRUE(liveIds().empty());
  ASSERT_TRUE(spinUntil([&] { return !desktop.tagsOf("dismiss").empty(); }));
  // Switching off sends one dismissal without a tag instead of one for each toast.
  EXPECT_EQ(desktop.tagsOf("dismiss"), (std::vector<std::string>{"<all>"}));
  // Read through a second QSettings object on the same file, so this checks the stored value and
  // not the state of the alerts.
  EXPECT_FALSE(QSettings(dir.filePath("prefs.ini"), QSettings::IniFormat).value(key).toBool());

  lt::await(alerts->setStartup(true));
  EXPECT_TRUE(desktop.startupValue);
  EXPECT_TRUE(alerts->startup());  // refreshed from "status"
  EXPECT_FALSE(alerts->tray());
  EXPECT_TRUE(alerts->blocked());
  EXPECT_FALSE(alerts->busy());

  lt::await(alerts->settings());
  EXPECT_EQ(desktop.tagsOf("settings").size(), 1u);
  EXPECT_FALSE(alerts->error());
}

TEST_F(DesktopAlertsTest, StopDismissesEverythingAndIgnoresTheHost) {
  alerts->start();
  feed({privateMessage(1, 9)});
  alerts->stop();
  // A repeated stop() must do nothing; the single dismissal counted at the end proves it.
  alerts->stop();
  EXPECT_TRUE(liveIds().empty());
  feed({privateMessage(2, 9)});
  EXPECT_TRUE(liveIds().empty());
  bool missing = false;
  // After stop() the app side no longer handles host calls, so even "changed" is reported as not
  // implemented.
  desktop.channel.invokeMethod("changed", {}, [&](engine::Reply r) { missing = r.isNotImplemented(); });
  ASSERT_TRUE(spinUntil([&] { return missing; }));
  settle();
  EXPECT_EQ(desktop.tagsOf("dismiss"), (std::vector<std::string>{"<all>"}));
}

TEST(DesktopAlertsKey, IsPerRouteRealmAndUser) {
  const QString key = DesktopAlerts::preferenceKey(RouteMode::amnezia, QUrl("https://chat.pellix.test:8443"), 42);
  // The hashed text is the route name, a colon and the realm address with its port. The user id is
  // appended outside the hash, so two users of one realm get different keys.
  const QByteArray digest =
      QCryptographicHash::hash("amnezia:https://chat.pellix.test:8443", QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(key, "pellix.tray.v1." + QString::fromLatin1(digest) + ".42");
}

TEST(DesktopAlertsConnect, AHostWithoutTheChannelGivesNoAlerts) {
  engine::MessageBus bus;
  QTemporaryDir dir;
  QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
  ZulipSession session{RouteGate()};
  // No fake desktop is attached to this bus, so nothing answers on the channel and the caller gets
  // null instead of an alerts object.
  auto alerts = lt::await(DesktopAlerts::connect(settings, session, std::make_shared<ChannelDesktopHost>(bus.app())));
  EXPECT_EQ(alerts, nullptr);
}

}  // namespace

PELLIX_QT_TEST_MAIN
