// A secure store in memory whose writes and removals the test can make fail
// as a locked keyring does.
#pragma once

#include "core/secure_store.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace pellix::screens::testing {

class MemoryStore : public SecureStore {
 public:
  QHash<QString, QString> records;
  bool failWrites = false;
  bool failRemoves = false;
  QCoro::Task<std::optional<QString>> read(QString key) override {
    if (records.contains(key)) co_return records.value(key);
    co_return std::nullopt;
  }
  QCoro::Task<> write(QString key, QString value) override {
    if (failWrites) throw SecureStoreError(5, "locked");
    records.insert(key, value);
    co_return;
  }
  QCoro::Task<> remove(QString key) override {
    if (failRemoves) throw SecureStoreError(5, "locked");
    records.remove(key);
    co_return;
  }
};

}  // namespace pellix::screens::testing
