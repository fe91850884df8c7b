// Cancellation scopes: a tree of scopes, each ended by cancel(), by its
// deadline or by its parent ending. Blocking work registers a hook that
// unblocks it (shutting a stream down) when its scope ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::tunnel {

using Clock = std::chrono::steady_clock;

class Scope : public std::enable_shared_from_this<Scope> {
 public:
  using Hook = std::uint64_t;

  // A scope with no parent and no deadline (a tunnel's root).
  static std::shared_ptr<Scope> makeRoot();

  // A scope that ends when this one ends, or after `limit`.
  std::shared_ptr<Scope> child(std::optional<Clock::duration> limit = std::nullopt);
  // A scope that ends when this one ends, or once `idle` passes without a
  // touch(): a slow transfer lives as long as it moves.
  std::shared_ptr<Scope> idleChild(Clock::duration idle);
  // Progress: the idle limit counts again from now.
  void touch();

  ~Scope();

  // Ends the scope and every scope derived from it; runs the hooks once.
  void cancel();
  bool ended() const;
  // Whether the scope ended by its own deadline (not by cancel or a parent).
  bool timedOut() const;

  // Runs fn once when the scope ends (at once when it has ended already).
  // The returned hook removes it again; 0 when fn already ran.
  Hook onEnd(std::function<void()> fn);
  void remove(Hook hook);

 private:
  Scope() = default;
  void end(bool byDeadline);
  void armIdle(Clock::time_point when);
  void checkIdle();

  mutable std::mutex _mutex;
  bool _ended = false;
  bool _timedOut = false;
  Hook _next = 1;
  std::map<Hook, std::function<void()>> _hooks;
  std::weak_ptr<Scope> _parent;
  Hook _parentHook = 0;
  std::uint64_t _timer = 0;
  Clock::duration _idle{0};
  std::atomic<Clock::rep> _touched{0};
};

// Removes a hook when it goes out of scope.
class ScopeHook {
 public:
  ScopeHook(std::shared_ptr<Scope> scope, std::function<void()> fn)
      : _scope(std::move(scope)), _hook(_scope->onEnd(std::move(fn))) {}
  ~ScopeHook() {
    if (_hook) _scope->remove(_hook);
  }
  ScopeHook(const ScopeHook&) = delete;
  ScopeHook& operator=(const ScopeHook&) = delete;

 private:
  std::shared_ptr<Scope> _scope;
  Scope::Hook _hook;
};

// The library's one timer thread: deadlines and watchdogs.
namespace timer {
// Runs fn at `when` on the timer thread; returns an id for cancel().
std::uint64_t at(Clock::time_point when, std::function<void()> fn);
// Forgets a pending timer; waits while it runs on the timer thread
// (unless called from that thread).
void cancel(std::uint64_t id);
}  // namespace timer

}  // namespace pellix::tunnel
