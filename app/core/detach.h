// Runs a task that nobody waits for. Whoever started it has already shown or
// recorded its failure, so a failure ends here; each one is counted, and
// tests read the count.
#pragma once

#include <qcoro/qcorotask.h>

namespace pellix {

// Awaits `task` and swallows what it throws. The caller drops the returned
// task; it runs on by itself.
QCoro::Task<> detach(QCoro::Task<> task);

// How many failures detach() has swallowed in this process.
int detachedFailures();

}  // namespace pellix
