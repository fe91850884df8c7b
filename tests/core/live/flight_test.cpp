// Races of a flight against a time limit: who wins, and that the limit's
// timer never outlives the race.
#include "core/detach.h"
#include "core/fault.h"
#include "core/live_flight.h"

#include "live_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pellix {
namespace {

using namespace std::chrono_literals;

// A door a coroutine waits at until the test opens it.
struct Door {
  bool open = false;
  std::coroutine_handle<> waiter;
  void release() {
    open = true;
    if (auto h = std::exchange(waiter, {})) h.resume();
  }
};

struct AtDoor {
  explicit AtDoor(std::shared_ptr<Door> d) : door(std::move(d)) {}
  std::shared_ptr<Door> door;
  bool await_ready() const noexcept { return door->open; }
  void await_suspend(std::coroutine_handle<> h) noexcept { door->waiter = h; }
  void await_resume() const noexcept {}
};

QCoro::Task<> through(std::shared_ptr<Door> door) { co_await AtDoor(door); }

QCoro::Task<> failsAtDoor(std::shared_ptr<Door> door) {
  co_await AtDoor(door);
  throw Fault::rate;
}

QCoro::Task<> failsAtOnce() {
  throw Fault::stale;
  co_return;
}

// A failure that is no Fault, as a host call or a page can throw.
QCoro::Task<> failsOtherwise(std::shared_ptr<Door> door) {
  co_await AtDoor(door);
  throw std::runtime_error("closed");
}

TEST(Detach, CountsEachFailureItSwallowsWhenItHappens) {
  const int before = detachedFailures();
  auto door = std::make_shared<Door>();
  detach(failsAtDoor(door));
  EXPECT_EQ(detachedFailures(), before);  // still waiting
  detach(through(std::make_shared<Door>(Door{true, {}})));
  EXPECT_EQ(detachedFailures(), before);  // ended well
  door->release();
  EXPECT_EQ(detachedFailures(), before + 1);
  detach(failsAtOnce());
  EXPECT_EQ(detachedFailures(), before + 2);
  auto other = std::make_shared<Door>();
  detach(failsOtherwise(other));
  other->release();
  EXPECT_EQ(detachedFailures(), before + 3);
}

TEST(Within, AFlightThatEndsFirstWinsAndTakesTheTimerWithIt) {
  auto door = std::make_shared<Door>();
  auto race = std::make_shared<lt::Outcome<bool>>();
  lt::keep(race, within(Flight<>::run(through(door)), 1h));
  EXPECT_EQ(racingTimers(), 1);
  EXPECT_FALSE(race->done);

  door->release();
  ASSERT_TRUE(race->done);
  EXPECT_TRUE(*race->value);
  EXPECT_EQ(racingTimers(), 0) << "the hour-long limit is gone with the race";
}

TEST(Within, AFinishedFlightWinsWithoutATimer) {
  const Flight<> finished;
  EXPECT_TRUE(lt::await(within(finished, 1h)));
  EXPECT_EQ(racingTimers(), 0);
}

TEST(Within, ALimitThatPassesFirstLeavesTheFlightRunning) {
  auto door = std::make_shared<Door>();
  const Flight<> flight = Flight<>::run(through(door));
  EXPECT_FALSE(lt::await(within(flight, 10ms)));
  EXPECT_FALSE(flight.done());

  // The lost race ends with its flight; its spent timer goes then.
  door->release();
  EXPECT_TRUE(flight.done());
  EXPECT_EQ(racingTimers(), 0);
}

TEST(Within, AStandInPauseReplacesTheClock) {
  std::vector<std::chrono::milliseconds> asked;
  auto pauseDoor = std::make_shared<Door>();
  const std::function<QCoro::Task<>(std::chrono::milliseconds)> pause = [&](std::chrono::milliseconds time) {
    asked.push_back(time);
    return through(pauseDoor);
  };

  // The pause ends first: the limit counts as passed.
  auto flightDoor = std::make_shared<Door>();
  auto race = std::make_shared<lt::Outcome<bool>>();
  lt::keep(race, within(Flight<>::run(through(flightDoor)), 2s, pause));
  EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{2s}));
  EXPECT_EQ(racingTimers(), 0) << "no timer of its own";
  pauseDoor->release();
  ASSERT_TRUE(race->done);
  EXPECT_FALSE(*race->value);
  flightDoor->release();

  // Without a stand-in the race keeps time itself.
  EXPECT_TRUE(lt::await(within(Flight<>::run(through(flightDoor)), 2s, {})));
}

}  // namespace
}  // namespace pellix

PELLIX_QT_TEST_MAIN
