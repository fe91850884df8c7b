#include "scope.h"

#include <condition_variable>
#include <thread>
#include <vector>

namespace pellix::tunnel {

namespace timer {
namespace {

struct Timers {
  std::mutex mutex;
  std::condition_variable wake;
  std::multimap<Clock::time_point, std::uint64_t> order;
  std::map<std::uint64_t, std::pair<Clock::time_point, std::function<void()>>> jobs;
  std::uint64_t next = 1;
  std::uint64_t running = 0;
  std::condition_variable done;
  std::thread::id threadId;

  Timers() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mutex);
    threadId = std::this_thread::get_id();
    for (;;) {
      if (order.empty()) {
        wake.wait(lock);
        continue;
      }
      auto first = order.begin();
      if (Clock::time_point due = first->first; due > Clock::now()) {
        wake.wait_until(lock, due);  // a copy: the entry may go while we wait
        continue;
      }
      std::uint64_t id = first->second;
      order.erase(first);
      auto job = jobs.find(id);
      if (job == jobs.end()) continue;
      auto fn = std::move(job->second.second);
      jobs.erase(job);
      running = id;
      lock.unlock();
      fn();
      lock.lock();
      running = 0;
      done.notify_all();
    }
  }
};

// Never destroyed: the detached thread outlives static destruction.
Timers& timers() {
  static Timers* t = new Timers;
  return *t;
}

}  // namespace

std::uint64_t at(Clock::time_point when, std::function<void()> fn) {
  Timers& t = timers();
  std::lock_guard lock(t.mutex);
  std::uint64_t id = t.next++;
  t.jobs.emplace(id, std::make_pair(when, std::move(fn)));
  t.order.emplace(when, id);
  t.wake.notify_one();
  return id;
}

void cancel(std::uint64_t id) {
  Timers& t = timers();
  std::unique_lock lock(t.mutex);
  auto job = t.jobs.find(id);
  if (job != t.jobs.end()) {
    auto range = t.order.equal_range(job->second.first);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == id) {
        t.order.erase(it);
        break;
      }
    t.jobs.erase(job);
    return;
  }
  // A job may drop the last reference to its scope, whose destructor then cancels that same timer
  // from this thread; waiting here would never end.
  if (std::this_thread::get_id() == t.threadId) return;
  t.done.wait(lock, [&] { return t.running != id; });
}

}  // namespace timer

std::shared_ptr<Scope> Scope::makeRoot() { return std::shared_ptr<Scope>(new Scope); }

std::shared_ptr<Scope> Scope::child(std::optional<Clock::duration> limit) {
  std::shared_ptr<Scope> scope(new Scope);
  scope->_parent = weak_from_this();
  std::weak_ptr<Scope> weak = scope;
  // If this scope has ended already, the hook runs at once and the id is 0: the child is ended
  // before it is returned and gets no timer.
  Hook hook = onEnd([weak] {
    if (auto s = weak.lock()) s->end(false);
  });
  {
    std::lock_guard lock(scope->_mutex);
    scope->_parentHook = hook;
  }
  if (limit && !scope->ended()) {
    std::uint64_t id = timer::at(Clock::now() + *limit, [weak] {
      if (auto s = weak.lock()) s->end(true);
    });
    std::lock_guard lock(scope->_mutex);
    scope->_timer = id;
  }
  return scope;
}

std::shared_ptr<Scope> Scope::idleChild(Clock::duration idle) {
  std::shared_ptr<Scope> scope = child();
  // Set before the timer is armed, since checkIdle reads it without the lock.
  scope->_idle = idle;
  scope->touch();
  if (!scope->ended()) scope->armIdle(Clock::now() + idle);
  return scope;
}

void Scope::touch() { _touched.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

void Scope::armIdle(Clock::time_point when) {
  std::weak_ptr<Scope> weak = weak_from_this();
  std::uint64_t id = timer::at(when, [weak] {
    if (auto s = weak.lock()) s->checkIdle();
  });
  std::lock_guard lock(_mutex);
  _timer = id;
}

// On the timer thread: end the scope, or wait again from the last touch.
void Scope::checkIdle() {
  if (ended()) return;
  Clock::time_point due = Clock::time_point(Clock::duration(_touched.load(std::memory_order_relaxed))) + _idle;
  if (Clock::now() >= due)
    end(true);
  else
    armIdle(due);
}

Scope::~Scope() {
  if (_timer) timer::cancel(_timer);
  // Without this a long-lived parent would keep a dead hook for each child until it ended.
  if (auto parent = _parent.lock(); parent && _parentHook) parent->remove(_parentHook);
}

void Scope::cancel() { end(false); }

void Scope::end(bool byDeadline) {
  std::map<Hook, std::function<void()>> hooks;
  {
    std::lock_guard lock(_mutex);
    // The first caller decides timedOut: a cancel after the deadline does not change it.
    if (_ended) return;
    _ended = true;
    _timedOut = byDeadline;
    // Taken out here and run after the lock goes, as a hook may call ended() or remove() on this
    // scope, which would deadlock.
    hooks.swap(_hooks);
  }
  for (auto& [id, fn] : hooks) fn();
}

bool Scope::ended() const {
  std::lock_guard lock(_mutex);
  return _ended;
}

bool Scope::timedOut() const {
  std::lock_guard lock(_mutex);
  return _timedOut;
}

Scope::Hook Scope::onEnd(std::function<void()> fn) {
  {
    std::lock_guard lock(_mutex);
    if (!_ended) {
      Hook id = _next++;
      _hooks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Scope::remove(Hook hook) {
  std::lock_guard lock(_mutex);
  _hooks.erase(hook);
}

}  // namespace pellix::tunnel
