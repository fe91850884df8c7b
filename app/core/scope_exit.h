// Runs a clean-up when a scope ends, however it ends: a return, a throw, or
// a coroutine frame destroyed while it waits. Qt-free, for the readers too.
#pragma once

#include <utility>

namespace pellix {

template <typename Cleanup>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Cleanup cleanup) : _cleanup(std::move(cleanup)) {}
  ~ScopeExit() { _cleanup(); }

  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Cleanup _cleanup;
};

}  // namespace pellix
