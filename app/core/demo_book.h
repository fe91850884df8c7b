// The built-in demonstration chats of the demo mode: kept in memory only,
// rebuilt whenever the workspace opens. The books themselves are made by
// the ChatBook(bool) constructor.
#pragma once

#include "core/entry.h"

#include <QList>

namespace pellix {

// The archive of the long demonstration topic as two overlapping pages:
// ids 1 to 5,050 and 5,050 to 9,996.
QList<QList<Entry>> longHistory();

// The pages as one list ascending by id, each id once.
QList<Entry> mergeHistory(const QList<QList<Entry>>& pages);

}  // namespace pellix
