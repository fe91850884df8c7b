// When the thread view marks messages read: the 60 % rule, the debounce,
// one request at a time, the retry pauses and the unread marker.
#include "core/live_chats.h"
#include "core/server_history.h"
#include "fake_gate.h"
#include "harness/waits.h"
#include "read_marker.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::screens;
using namespace pellix::screens::testing;
using pellix::lt::FakeGate;
using pellix::lt::GateRequest;

namespace {

// A bubble counts as seen when its visible part reaches 60 % of its own height or of the
// viewport's. With top 440, height 100 and viewport 500, 60 units show and it passes; at top 441
// only 59 do. A bubble of 1000 at top 200 shows just 30 % of itself, but its 300 visible units are
// 60 % of the viewport, so the second limit accepts it.
TEST(ReadRule, SixtyPercentOfTheBubbleOrOfTheViewport) {
  const struct {
    double top, height, viewport;
    bool seen;
  } cases[] = {
      {0, 100, 500, true},                               // whole
      {440, 100, 500, true},                             // exactly 60 % shown
      {441, 100, 500, false},                            // 59 %
      {-40, 100, 500, true},                             // 60 % above the top edge cut
      {-41, 100, 500, false},  {-100, 1000, 500, true},  // taller than the viewport, covers all of it
      {200, 1000, 500, true},                            // covers 300 of 500: exactly 60 %
      {201, 1000, 500, false}, {600, 100, 500, false},   // below
      {-200, 100, 500, false},                           // above
  };
  for (const auto& c : cases) EXPECT_EQ(bubbleSeen(c.top, c.height, c.viewport), c.seen) << c.top << " " << c.height;
}

class ReadMarkerTest : public ::testing::Test {
 protected:
  // The session is signed in before LiveChats is built on it, and the marker comes last because it
  // takes both the hub and the chat. The entries are unread and from someone else, so anything
  // missing from a request was held back by geometry, conditions or the unread marker.
  void SetUp() override {
    pellix::lt::signInOverGate(session);
    live = std::make_unique<LiveChats>(session, nullptr);
    chat =
        live->history().chat(Destination(QStringLiteral("План"), 1), QStringLiteral("План"), QStringLiteral("общий"));
    for (qint64 id : {10, 11, 12}) {
      Entry e;
      e.id = id;
      e.author = QStringLiteral("Борис");
      e.ownFlag = false;
      e.unreadFlag = true;
      chat->entries.push_back(e);
    }
    marker = std::make_unique<ReadMarker>(*live, chat, [this](ConversationPtr, QSet<qint64> ids) { return read(ids); });
    // The lambda reads the fixture's field at each call, so a test changes the geometry between
    // reads without setting the source again.
    marker->setGeometrySource([this] { return geometry; });
    geometry.attached = true;
    geometry.viewport = 500;
    geometry.bubbles = {
        {10, ReadMarker::Box{0, 100}}, {11, ReadMarker::Box{150, 100}}, {12, ReadMarker::Box{300, 100}}};
  }
  void TearDown() override {
    marker.reset();
    server.close();
    spinFor(30);
  }
  // A QCoro task runs at once up to its first suspension, so the ids are recorded before the call
  // returns. They are recorded before the throw too: sent counts failed attempts as well.
  QCoro::Task<> read(QSet<qint64> ids) {
    sent.push_back(ids);
    if (fail) throw *fail;
    co_return;
  }

  FakeGate server;
  ZulipSession session{server.gate()};
  std::unique_ptr<LiveChats> live;
  ConversationPtr chat;
  std::unique_ptr<ReadMarker> marker;
  ReadMarker::Geometry geometry;
  std::vector<QSet<qint64>> sent;
  std::optional<Fault> fail;
};

TEST_F(ReadMarkerTest, ReadsOnce500MsAfterTheLastChange) {
  // Six rounds of 100 ms make 600 ms, so a 500 ms timer that was not restarted by each call would
  // already have sent something.
  for (int i = 0; i < 6; ++i) {  // the user keeps scrolling, longer than one debounce
    marker->scheduleRead();
    EXPECT_TRUE(marker->debouncing());
    spinFor(100);
    EXPECT_TRUE(sent.empty());
  }
  ASSERT_TRUE(spinUntil([&] { return !sent.empty(); }, 2000));
  EXPECT_EQ(sent[0], (QSet<qint64>{10, 11, 12}));
  // Nothing unread left on screen: no further request.
  for (Entry& e : chat->entries) e.unreadFlag = false;
  spinFor(700);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ReadMarkerTest, NothingIsReadWhileBlocked) {
  const ReadMarker::Conditions blocked[] = {
      {.visible = false}, {.routeCurrent = false}, {.locked = true}, {.resumed = false}, {.searching = true}};
  for (const auto& c : blocked) {
    marker->setConditions(c);
    EXPECT_FALSE(marker->canRead());
    EXPECT_FALSE(marker->debouncing());
    marker->readVisible();
  }
  // Default conditions allow reading again, so the next two calls are stopped by the geometry
  // alone: first by scrolling, then by a viewport under one unit.
  marker->setConditions({});
  geometry.scrolling = true;
  marker->readVisible();
  geometry.scrolling = false;
  geometry.viewport = 0.5;
  marker->readVisible();
  EXPECT_TRUE(sent.empty());
  // A bubble without a box only drops itself.
  geometry.viewport = 500;
  geometry.bubbles[11] = std::nullopt;
  marker->readVisible();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (QSet<qint64>{10, 12}));
}

TEST_F(ReadMarkerTest, FailuresPauseBeforeTheRetry) {
  fail = Fault::rate;
  marker->readVisible();
  ASSERT_TRUE(spinUntil([&] { return !marker->reading(); }));
  EXPECT_TRUE(marker->retryPending());
  EXPECT_EQ(marker->retryInterval(), ReadMarker::kRateRetryMs);
  EXPECT_FALSE(marker->canRead());
  marker->scheduleRead();
  marker->readVisible();
  EXPECT_EQ(sent.size(), 1u);
  fail = Fault::unavailable;
  // Ending the pause starts a debounce and does not send by itself; the direct readVisible() below
  // skips that wait.
  marker->fireRetry();
  EXPECT_TRUE(marker->debouncing());
  marker->readVisible();
  ASSERT_TRUE(spinUntil([&] { return !marker->reading(); }));
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(marker->retryInterval(), ReadMarker::kRetryMs);
}

TEST_F(ReadMarkerTest, UnreadMarkerHoldsUntilTheConversationIsReopened) {
  marker->markUnreadFrom(11);
  marker->readVisible();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], QSet<qint64>{10});
  // A failed "unread" action rolls the marker back.
  marker->markUnreadFrom(10);
  // The rollback restores the marker at 11, not an unmarked state, so 10 is sent again while 11
  // and 12 stay held.
  marker->unreadFailed();
  marker->readVisible();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], QSet<qint64>{10});
  // Opening the conversation again ends the marker.
  bool focused = false;
  // The lambda captures nothing and takes parameters instead: the closure is a temporary that is
  // gone before the coroutine can resume, while parameters live in its frame.
  [](LiveChats& hub, ConversationPtr c, bool& done) -> QCoro::Task<> {
    try {
      co_await hub.focus(std::move(c));
    } catch (...) {
    }
    done = true;
  }(*live, chat, focused);
  server.failAll();
  ASSERT_TRUE(spinUntil([&] { return focused || live->focusGeneration() > 0; }));
  marker->readVisible();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.back(), (QSet<qint64>{10, 11, 12}));
}

}  // namespace
