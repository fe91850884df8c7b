// The channel directory against a hand-answered gate: merging, ordering,
// the subscriptions-only fallback, topics, and superseded loads.
#include "core/channel_catalog.h"
#include "core/session.h"
#include "fake_gate.h"
#include "live_support.h"

#include <gtest/gtest.h>

using namespace pellix;
using lt::FakeGate;
using nlohmann::json;

namespace {

// Checks a channel directory by holding each of its requests until the test answers or fails it,
// so the state between two requests can be looked at as well as the final lists. A directory load
// is answered in two steps, first the subscriptions and then the list of all channels, and the two
// are merged into one ordered list. Topics belong to a single opened channel and load separately.
// A load or an open runs as a watched task, and its done mark tells when the lists may be read.
json ok(json fields) {
  fields["result"] = "success";
  fields["msg"] = "";
  return fields;
}

class ChannelCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { lt::signInOverGate(session); }
  void TearDown() override {
    // Requests a test left open are ended here, while the catalog, session and gate still exist;
    // the fixture's members are destroyed only after TearDown.
    for (auto& h : gate.open()) FakeGate::fail(h, Fault::unavailable);
  }

  // Of the five rows only 3, 1 and 5 may reach the directory: 8 is archived and the last row is
  // not an object at all.
  static json subscriptions() {
    return ok({{"subscriptions",
                {{{"stream_id", 3}, {"name", "ядро"}, {"invite_only", true}, {"pin_to_top", false}},
                 {{"stream_id", 1}, {"name", "Общий"}, {"pin_to_top", false}},
                 {{"stream_id", 5}, {"name", "важное"}, {"pin_to_top", true}},
                 {{"stream_id", 8}, {"name", "архив"}, {"is_archived", true}},
                 "not an object"}}});
  }
  // Channel 1 repeats a subscription and must be listed once, 4 claims a pin without being
  // subscribed, and 9 is deactivated and must not appear.
  static json streams() {
    return ok({{"streams",
                {{{"stream_id", 1}, {"name", "Общий"}, {"invite_only", false}},
                 {{"stream_id", 4}, {"name", "Би"}, {"pin_to_top", true}},
                 {{"stream_id", 2}, {"name", "альфа"}},
                 {{"stream_id", 9}, {"name", "старый"}, {"deactivated", true}}}}});
  }

  // Each of these three is built from the one before it, so their order matters both for
  // construction and for the reverse order of destruction.
  FakeGate gate;
  ZulipSession session{gate.gate()};
  ChannelCatalog catalog{session};
};

TEST_F(ChannelCatalogTest, ListsSubscribedFirstPinnedFirstThenByName) {
  auto load = lt::watch(catalog.load());
  // Holds before any answer is given, because the load has already sent its first request.
  EXPECT_TRUE(catalog.loading());
  EXPECT_TRUE(catalog.used());
  FakeGate::answer(gate.openFor("GET", "users/me/subscriptions"), subscriptions());
  auto all = gate.openFor("GET", "streams");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->request.query.value("include_can_access_content"), "true");
  FakeGate::answer(all, streams());
  ASSERT_TRUE(load->done);

  std::vector<std::pair<qint64, bool>> order;  // id, subscribed
  for (const Channel& c : catalog.channels()) order.emplace_back(c.id, c.subscribed);
  // Pinned 5 leads, then "Общий" and "ядро" by name, then the two unsubscribed channels. "альфа"
  // comes before "Би" although a capital Б has the lower code point, so the order ignores case.
  EXPECT_EQ(order, (std::vector<std::pair<qint64, bool>>{{5, true}, {1, true}, {3, true}, {2, false}, {4, false}}));
  EXPECT_TRUE(catalog.channels()[0].pinned);
  EXPECT_TRUE(catalog.channels()[2].isPrivate);
  EXPECT_FALSE(catalog.channels()[4].pinned) << "only subscriptions can be pinned";
  EXPECT_FALSE(catalog.loading());
  EXPECT_FALSE(catalog.failed());
  EXPECT_FALSE(catalog.partial());
}

TEST_F(ChannelCatalogTest, WithoutTheListOfAllChannelsShowsTheSubscriptions) {
  auto load = lt::watch(catalog.load());
  FakeGate::answer(gate.openFor("GET", "users/me/subscriptions"), subscriptions());
  FakeGate::fail(gate.openFor("GET", "streams"), Fault::rejected);
  ASSERT_TRUE(load->done);
  EXPECT_EQ(catalog.channels().size(), 3);
  EXPECT_TRUE(catalog.partial());
  EXPECT_FALSE(catalog.failed());

  // A failed subscriptions request keeps the lists and marks the failure.
  load = lt::watch(catalog.load());
  // The three channels still counted below come from the earlier load; this one delivers none.
  FakeGate::fail(gate.openFor("GET", "users/me/subscriptions"), Fault::unavailable);
  EXPECT_TRUE(catalog.failed());
  EXPECT_EQ(catalog.channels().size(), 3);

  // The session's end is not a partial directory.
  load = lt::watch(catalog.load());
  FakeGate::answer(gate.openFor("GET", "users/me/subscriptions"), subscriptions());
  // The same request failed with a rejection above and gave a partial list; the kind of fault
  // decides which of the two it is.
  FakeGate::fail(gate.openFor("GET", "streams"), Fault::login);
  EXPECT_TRUE(catalog.failed());
}

TEST_F(ChannelCatalogTest, TopicsDifferingInCaseAreOneAndNewestFirst) {
  Channel general{1, "Общий", false, false, true};
  auto open = lt::watch(catalog.open(general));
  auto topics = gate.openFor("GET", "users/me/1/topics");
  ASSERT_TRUE(topics);
  EXPECT_EQ(gate.count("GET", "users/me/subscriptions"), 0u) << "opening loads only the topics";
  EXPECT_EQ(topics->request.query.value("allow_empty_topic_name"), "true");
  FakeGate::answer(topics, ok({{"topics",
                                {{{"name", "Plan"}, {"max_id", 40}},
                                 {{"name", ""}, {"max_id", 70}},
                                 {{"name", "plan"}, {"max_id", 90}},
                                 {{"name", "Релиз"}, {"max_id", 10}}}}}));
  ASSERT_TRUE(open->done);
  // Four rows give three topics: "Plan" with 40 and "plan" with 90 fold into one that shows the
  // spelling of 90. The empty name remains a topic of its own.
  ASSERT_EQ(catalog.topics().size(), 3);
  EXPECT_EQ(catalog.topics()[0], (Topic{90, "plan"}));
  EXPECT_EQ(catalog.topics()[1], (Topic{70, ""}));
  EXPECT_EQ(catalog.topics()[2], (Topic{10, "Релиз"}));

  // A reload of the directory drops a channel that is gone.
  auto load = lt::watch(catalog.load());
  // Channel 1 is now in neither list, so the reload closes it and clears its topics.
  FakeGate::answer(gate.openFor("GET", "users/me/subscriptions"), ok({{"subscriptions", json::array()}}));
  FakeGate::answer(gate.openFor("GET", "streams"), ok({{"streams", json::array()}}));
  ASSERT_TRUE(load->done);
  EXPECT_FALSE(catalog.opened());
  EXPECT_TRUE(catalog.topics().isEmpty());
}

TEST_F(ChannelCatalogTest, BackWhileTopicsLoadLeavesTheLateAnswerUnused) {
  auto open = lt::watch(catalog.open(Channel{1, "Общий", false, false, true}));
  auto topics = gate.openFor("GET", "users/me/1/topics");
  catalog.back();
  // Loading ends with back() itself, while the topics request is still unanswered.
  EXPECT_FALSE(catalog.loading());
  FakeGate::answer(topics, ok({{"topics", {{{"name", "А"}, {"max_id", 5}}}}}));
  EXPECT_TRUE(catalog.topics().isEmpty());
  EXPECT_FALSE(catalog.loading());
  EXPECT_FALSE(catalog.opened());

  catalog.dispose();
  // After dispose() a load ends at once and sends nothing, which the count of zero confirms.
  auto late = lt::watch(catalog.load());
  EXPECT_TRUE(late->done);
  EXPECT_EQ(gate.count("GET", "users/me/subscriptions"), 0u);
}

}  // namespace

PELLIX_QT_TEST_MAIN
