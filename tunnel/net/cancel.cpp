#include "net/cancel.h"

#include <algorithm>

namespace pellix::net {

CancelPtr CancelScope::make() { return CancelPtr(new CancelScope()); }

CancelPtr CancelScope::child(std::optional<Clock::time_point> deadline) {
  CancelPtr c(new CancelScope());
  c->_parent = weak_from_this();
  c->_deadline = std::min(_deadline, deadline.value_or(Clock::time_point::max()));
  bool parentCancelled;
  {
    std::lock_guard lock(_mutex);
    parentCancelled = _cancelled.load();
    if (!parentCancelled) {
      std::erase_if(_children, [](const auto& w) { return w.expired(); });
      _children.push_back(c);
    }
  }
  if (parentCancelled) c->cancel();
  return c;
}

void CancelScope::cancel() {
  std::vector<std::weak_ptr<CancelScope>> children;
  {
    std::lock_guard lock(_mutex);
    if (_cancelled.exchange(true)) return;
    // Hooks run under the lock so removeHook can promise they are not running.
    for (auto& [id, hook] : _hooks) hook();
    _hooks.clear();
    children.swap(_children);
  }
  for (auto& w : children)
    if (auto c = w.lock()) c->cancel();
}

// A passed deadline runs no hooks, so waiters must bound their own waits.
bool CancelScope::done() const { return cancelled() || Clock::now() >= _deadline; }

bool CancelScope::cancelled() const { return _cancelled.load(); }

std::uint64_t CancelScope::addHook(std::function<void()> hook) {
  std::lock_guard lock(_mutex);
  if (_cancelled.load()) {
    hook();
    return 0;
  }
  std::uint64_t id = _nextHook++;
  _hooks.emplace_back(id, std::move(hook));
  return id;
}

void CancelScope::removeHook(std::uint64_t id) {
  if (id == 0) return;
  std::lock_guard lock(_mutex);
  std::erase_if(_hooks, [id](const auto& h) { return h.first == id; });
}

CancelScope::~CancelScope() = default;

CancelHook::CancelHook(const CancelPtr& scope, std::function<void()> hook) : _scope(scope) {
  if (_scope) _id = _scope->addHook(std::move(hook));
}

CancelHook::~CancelHook() {
  if (_scope) _scope->removeHook(_id);
}

}  // namespace pellix::net
