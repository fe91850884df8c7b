// Runs a task that nobody awaits; its failure has already been shown by
// the object that ran it, so it ends here quietly.
#pragma once

#include <qcoro/qcorotask.h>

namespace pellix::screens {

inline QCoro::Task<> detached(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace pellix::screens
