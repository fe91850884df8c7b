// The shared result of one running load. A QCoro::Task has a single awaiter,
// but a reload or a read write is awaited by every caller that asked for it
// while it ran: copies of a Flight share one state, and each `co_await` waits
// for the same completion (or finds it done).
#pragma once

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace pellix {

namespace flight_detail {

template <typename T>
struct Slot {
  std::optional<T> value;
  void set(T v) { value = std::move(v); }
  T get() const { return *value; }
};

template <>
struct Slot<void> {
  void get() const {}
};

}  // namespace flight_detail

template <typename T = void>
class Flight {
  struct State {
    bool done = false;
    flight_detail::Slot<T> slot;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  // An already finished flight (with a default value).
  Flight() : _s(std::make_shared<State>()) {
    _s->done = true;
    if constexpr (!std::is_void_v<T>) _s->slot.set(T{});
  }

  // Starts `task` (already running, since tasks are eager) and shares its end.
  static Flight run(QCoro::Task<T> task) {
    Flight f(std::make_shared<State>());
    drive(f._s, std::move(task));
    return f;
  }

  bool done() const { return _s->done; }

  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const noexcept { return s->done; }
    void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
    T await_resume() const {
      if (s->error) std::rethrow_exception(s->error);
      return s->slot.get();
    }
  };
  Awaiter operator co_await() const { return Awaiter{_s}; }

  // A task that waits for this flight: for callers that must hand out a Task.
  QCoro::Task<T> task() const {
    const Flight copy = *this;
    co_return co_await copy;
  }

 private:
  explicit Flight(std::shared_ptr<State> s) : _s(std::move(s)) {}

  static void finish(const std::shared_ptr<State>& s) {
    s->done = true;
    // Waiters may start new flights or drop theirs; resume from a copy.
    const auto waiters = std::exchange(s->waiters, {});
    for (auto h : waiters) h.resume();
  }

  static QCoro::Task<> drive(std::shared_ptr<State> s, QCoro::Task<T> task) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        s->slot.set(co_await std::move(task));
      }
    } catch (...) {
      s->error = std::current_exception();
    }
    finish(s);
  }

  std::shared_ptr<State> _s;
};

namespace flight_detail {

// One race between a flight and a time limit: the first to end settles it
// and resumes the waiting coroutine.
struct Race {
  bool settled = false;
  bool flightFirst = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<QTimer> timer;

  ~Race() {
    if (timer) --liveTimers();
  }

  void settle(bool byFlight) {
    if (settled) return;
    settled = true;
    flightFirst = byFlight;
    // A limit that no longer matters must not outlive the race.
    if (timer && byFlight) timer->stop();
    if (auto h = std::exchange(waiter, {})) h.resume();
  }

  static std::atomic<int>& liveTimers() {
    static std::atomic<int> count{0};
    return count;
  }
};

// A constructor, not an aggregate: g++ 12 destroys an aggregate-initialised
// awaiter twice when it is written inside the co_await expression.
struct RaceWait {
  explicit RaceWait(std::shared_ptr<Race> r) : race(std::move(r)) {}
  std::shared_ptr<Race> race;
  bool await_ready() const noexcept { return race->settled; }
  void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
  bool await_resume() const noexcept { return race->flightFirst; }
};

inline QCoro::Task<> settleOnFlight(std::shared_ptr<Race> r, Flight<> f) {
  try {
    co_await f;
  } catch (...) {
  }
  r->settle(true);
}

inline QCoro::Task<> settleOnTimer(std::shared_ptr<Race> r, QCoro::Task<> t) {
  try {
    co_await std::move(t);
  } catch (...) {
  }
  r->settle(false);
}

inline QCoro::Task<bool> awaitRace(std::shared_ptr<Race> race) {
  const bool first = co_await RaceWait(race);
  co_return first;
}

}  // namespace flight_detail

// Timers held by races not yet over (none once every race has ended).
inline int racingTimers() { return flight_detail::Race::liveTimers(); }

// Waits until `flight` ends or `limit` passes, whichever comes first; true
// when the flight ended first. The timer goes when the flight wins; a flight
// that loses keeps running and is ignored.
inline QCoro::Task<bool> within(Flight<> flight, std::chrono::milliseconds limit) {
  using flight_detail::Race;
  auto race = std::make_shared<Race>();
  if (!flight.done()) {
    race->timer = std::make_unique<QTimer>();
    ++Race::liveTimers();
    race->timer->setSingleShot(true);
    const std::weak_ptr<Race> weak = race;
    QObject::connect(race->timer.get(), &QTimer::timeout, race->timer.get(), [weak] {
      if (const auto r = weak.lock()) r->settle(false);
    });
    race->timer->start(limit);
  }
  // The flight's watcher holds the race (and its timer) until the flight ends.
  flight_detail::settleOnFlight(race, std::move(flight));
  return flight_detail::awaitRace(std::move(race));
}

// The same race against a timer task of the caller's (a test's stand-in
// for the clock); the caller ends that task.
inline QCoro::Task<bool> within(Flight<> flight, QCoro::Task<> timer) {
  using flight_detail::Race;
  auto race = std::make_shared<Race>();
  flight_detail::settleOnFlight(race, std::move(flight));
  flight_detail::settleOnTimer(race, std::move(timer));
  return flight_detail::awaitRace(std::move(race));
}

// A race against `limit`, or against `pause(limit)` when a stand-in is set.
inline QCoro::Task<bool> within(Flight<> flight, std::chrono::milliseconds limit,
                                const std::function<QCoro::Task<>(std::chrono::milliseconds)>& pause) {
  if (pause) return within(std::move(flight), pause(limit));
  return within(std::move(flight), limit);
}

}  // namespace pellix
