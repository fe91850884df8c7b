// The shared result of one running load. A QCoro::Task has a single awaiter,
// but a reload or a read write is awaited by every caller that asked for it
// while it ran: copies of a Flight share one state, and each `co_await` waits
// for the same completion (or finds it done).
#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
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

// Waits until `flight` ends or `timer` does, whichever comes first; true
// when the flight ended first. The loser keeps running and is ignored.
inline QCoro::Task<bool> within(Flight<> flight, QCoro::Task<> timer) {
  struct Race {
    bool settled = false;
    bool flightFirst = false;
    std::coroutine_handle<> waiter;
    void settle(bool byFlight) {
      if (settled) return;
      settled = true;
      flightFirst = byFlight;
      if (auto h = std::exchange(waiter, {})) h.resume();
    }
  };
  // A constructor, not an aggregate: g++ 12 destroys an aggregate-initialised
  // awaiter twice when it is written inside the co_await expression.
  struct Wait {
    explicit Wait(std::shared_ptr<Race> r) : race(std::move(r)) {}
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    bool await_resume() const noexcept { return race->flightFirst; }
  };
  auto race = std::make_shared<Race>();
  [](std::shared_ptr<Race> r, Flight<> f) -> QCoro::Task<> {
    try {
      co_await f;
    } catch (...) {
    }
    r->settle(true);
  }(race, std::move(flight));
  [](std::shared_ptr<Race> r, QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
    }
    r->settle(false);
  }(race, std::move(timer));
  co_return co_await Wait(race);
}

}  // namespace pellix
