// Runs a QCoro task to completion in a local event loop, with a time-out,
// so GoogleTest bodies can stay synchronous.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <string>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace pellix::testing {

// The task did not finish within its time-out.
class TaskTimeout : public std::runtime_error {
 public:
  TaskTimeout() : std::runtime_error("task did not finish in time") {}
};

namespace detail {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

template <>
struct Outcome<void> {
  std::exception_ptr error;
  bool done = false;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, Outcome<T>* out, QEventLoop* loop) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
  loop->quit();
}

}  // namespace detail

// Gives the task's result or rethrows what it threw; TaskTimeout when it
// takes longer than `timeout`.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  QEventLoop loop;
  detail::Outcome<T> out;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  auto driver = detail::drive(std::move(task), &out, &loop);
  if (!out.done) {
    timer.start(timeout);
    loop.exec();
  }
  if (!out.done) throw TaskTimeout();
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

// What a thrown value was, for test output: "Fault.login", "FileIssue.large", the
// text of a std::exception, or "unknown".
std::string describe(std::exception_ptr error);

// Runs the task and gives the value of type E that it threw, or none when it
// succeeded or threw something else.
template <typename E, typename T>
std::optional<E> thrownBy(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  try {
    runTask(std::move(task), timeout);
  } catch (const E& e) {
    return e;
  } catch (const TaskTimeout&) {
    throw;
  } catch (...) {
  }
  return std::nullopt;
}

// Lets queued events run for a while (e.g. to see that nothing else happens).
inline void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace pellix::testing
