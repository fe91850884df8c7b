// Helpers of the stored-records, demo-server and avatar tests: run a task on
// the event loop with a time limit, and an in-memory secure store whose
// faults a test can choose.
#pragma once

#include "core/secure_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace pellix::testing {

// What a task ended with: its value, or the exception it threw.
template <typename T>
struct Outcome {
  std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
  std::exception_ptr error;
  bool done = false;
};

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, Outcome<T>* out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out->value = co_await std::move(task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}
}  // namespace detail

// Starts a task; the outcome fills in as the event loop runs.
template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  detail::drive(std::move(task), out.get());
  return out;
}

// Runs the event loop until `done()` holds or the time runs out.
template <typename Pred>
bool spinUntil(Pred done, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// Lets queued work run for a while (timers of `ms` and everything they start).
inline void spinFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs a task to its end and gives its value; rethrows its exception.
template <typename T>
T await(QCoro::Task<T> task, int timeoutMs = 10000) {
  auto out = start(std::move(task));
  if (!spinUntil([&] { return out->done; }, timeoutMs)) throw std::runtime_error("task timed out");
  if (out->error) std::rethrow_exception(out->error);
  if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

// The failure kind a task ends with, or nothing when it succeeds or throws
// something else.
template <typename T, typename Kind>
std::optional<Kind> failureOf(QCoro::Task<T> task) {
  try {
    await(std::move(task));
  } catch (Kind kind) {
    return kind;
  } catch (...) {
  }
  return std::nullopt;
}

// An in-memory secure store. `stuck` keeps the first value written under a
// key (a store that silently does not update); `failing` makes every
// operation fail like a locked keyring; `keepDeleted` ignores deletes.
class MemoryStore : public SecureStore {
 public:
  QHash<QString, QString> values;
  bool stuck = false;
  bool failing = false;
  bool keepDeleted = false;
  int reads = 0, writes = 0, removes = 0;

  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++reads;
    co_await tick();
    if (failing) throw SecureStoreError(7, "locked");
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
  }
  QCoro::Task<> write(QString key, QString value) override {
    ++writes;
    co_await tick();
    if (failing) throw SecureStoreError(7, "locked");
    if (stuck && values.contains(key)) co_return;
    values.insert(key, value);
  }
  QCoro::Task<> remove(QString key) override {
    ++removes;
    co_await tick();
    if (failing) throw SecureStoreError(7, "locked");
    if (!keepDeleted) values.remove(key);
  }

 private:
  // Like the real store, answer from the event loop, never at once.
  static QCoro::Task<> tick() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
  }
};

}  // namespace pellix::testing
