// A cancellation scope: a node in a tree whose end (cancel or deadline)
// ends every scope derived from it. Blocking calls of the stack take one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellix::net {

using Clock = std::chrono::steady_clock;

class CancelScope;
using CancelPtr = std::shared_ptr<CancelScope>;

class CancelScope : public std::enable_shared_from_this<CancelScope> {
 public:
  // A root scope with no deadline; ends only through cancel().
  static CancelPtr make();

  // A scope that ends when this one ends, at `deadline`, or through its own cancel().
  CancelPtr child(std::optional<Clock::time_point> deadline = std::nullopt);

  // A child scope ending `limit` from now.
  CancelPtr childFor(Clock::duration limit) { return child(Clock::now() + limit); }

  // Ends this scope and every scope derived from it; runs the hooks once. Idempotent.
  void cancel();

  // True once cancel() ran here or on an ancestor, or the deadline passed.
  bool done() const;

  // True when cancel() ran (not merely the deadline).
  bool cancelled() const;

  // The earliest deadline of this scope and its ancestors (time_point::max() when none).
  Clock::time_point deadline() const { return _deadline; }

  // Registers `hook` to run once on cancel() (on the cancelling thread, under the
  // scope's lock: keep it short, e.g. notify a condition variable). Runs it at once
  // when already cancelled. Returns an id for removeHook.
  std::uint64_t addHook(std::function<void()> hook);

  // Removes a hook; after it returns the hook is not running and will not run.
  void removeHook(std::uint64_t id);

  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope();

 private:
  CancelScope() = default;

  mutable std::mutex _mutex;            // guards the hooks and children
  std::atomic<bool> _cancelled{false};  // read without the lock: waiters check it under their own locks
  Clock::time_point _deadline = Clock::time_point::max();
  std::uint64_t _nextHook = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> _hooks;
  std::vector<std::weak_ptr<CancelScope>> _children;
  std::weak_ptr<CancelScope> _parent;
};

// RAII registration of a cancel hook.
class CancelHook {
 public:
  CancelHook(const CancelPtr& scope, std::function<void()> hook);
  ~CancelHook();
  CancelHook(const CancelHook&) = delete;
  CancelHook& operator=(const CancelHook&) = delete;

 private:
  CancelPtr _scope;
  std::uint64_t _id = 0;
};

}  // namespace pellix::net
