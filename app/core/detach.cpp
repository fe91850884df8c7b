/*
 * Awaits the task inside a catch-all and counts each exception in an atomic shared process-wide.
 */
#include "core/detach.h"

#include <atomic>

namespace pellix {

namespace {

std::atomic<int> swallowed{0};

}  // namespace

QCoro::Task<> detach(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    ++swallowed;
  }
}

int detachedFailures() { return swallowed.load(); }

}  // namespace pellix
