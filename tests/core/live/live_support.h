// Running QCoro tasks and the event loop inside GoogleTest for the live
// data tests. Every wait is bounded so a hung coroutine fails, not blocks.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <gtest/gtest.h>
#include <QTimer>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

namespace pellix::lt {

// Runs the event loop until `done` holds or `ms` pass; the last answer of `done`.
inline bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Runs pending events for a short while (replies through the messenger).
inline void settle(int ms = 50) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Watches a task to its end: done, and the failure it ended with, if any.
struct Watch {
  bool done = false;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> watchTask(std::shared_ptr<Watch> w, QCoro::Task<T> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    w->error = std::current_exception();
  }
  w->done = true;
}

template <typename T>
std::shared_ptr<Watch> watch(QCoro::Task<T> task) {
  auto w = std::make_shared<Watch>();
  watchTask(w, std::move(task));
  return w;
}

// The value of a finished task, or fails the test after `ms`.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
QCoro::Task<> keep(std::shared_ptr<Outcome<T>> o, QCoro::Task<T> task) {
  try {
    o->value.emplace(co_await std::move(task));
  } catch (...) {
    o->error = std::current_exception();
  }
  o->done = true;
}

// The value of a finished task, or fails the test after `ms`.
template <typename T>
T await(QCoro::Task<T> task, int ms = 10000) {
  auto o = std::make_shared<Outcome<T>>();
  keep(o, std::move(task));
  if (!spinUntil([&] { return o->done; }, ms)) {
    ADD_FAILURE() << "task did not finish";
    throw std::runtime_error("task timed out");
  }
  if (o->error) std::rethrow_exception(o->error);
  return std::move(*o->value);
}

inline void await(QCoro::Task<> task, int ms = 10000) {
  auto w = watch(std::move(task));
  if (!spinUntil([&] { return w->done; }, ms)) {
    ADD_FAILURE() << "task did not finish";
    throw std::runtime_error("task timed out");
  }
  if (w->error) std::rethrow_exception(w->error);
}

// Real-time pauses for a waiter hook that a tear-down can end at once: a
// limit whose race is already decided must not leave a pause suspended past
// the test.
class Clock {
 public:
  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  ~Clock() { finish(); }

  QCoro::Task<> pause(std::chrono::milliseconds time) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->start(time);
    QTimer* t = timer.get();
    _timers.push_back(std::move(timer));
    return until(t);
  }

  // Fires every pause still running and lets its waiter go on.
  void finish() {
    for (auto& t : _timers)
      if (t->isActive()) t->start(0);
    spinUntil([&] {
      for (auto& t : _timers)
        if (t->isActive()) return false;
      return true;
    });
    settle(20);
  }

 private:
  static QCoro::Task<> until(QTimer* timer) { co_await timer; }

  std::vector<std::unique_ptr<QTimer>> _timers;
};

}  // namespace pellix::lt

// One QCoreApplication for all tests of an executable.
#define PELLIX_QT_TEST_MAIN                 \
  int main(int argc, char** argv) {         \
    QCoreApplication app(argc, argv);       \
    ::testing::InitGoogleTest(&argc, argv); \
    return RUN_ALL_TESTS();                 \
  }
