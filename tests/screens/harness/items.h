// Finding the visible items of an offscreen window by object name.
#pragma once

#include "harness/waits.h"

#include <QQuickItem>
#include <QString>

#include <functional>

namespace pellix::screens::testing {

// The first visible item under `item` (itself included) that matches; hidden
// items hide their whole subtree.
inline QQuickItem* searchItem(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
  if (!item || !item->isVisible()) return nullptr;
  if (match(item)) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = searchItem(child, match)) return found;
  return nullptr;
}

inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
  return searchItem(root, [&](QQuickItem* i) { return i->objectName() == name; });
}

// Waits for a named item under the root that `top()` gives each time (the
// window's content can be rebuilt while waiting).
template <typename Top>
QQuickItem* waitForItem(Top top, const QString& name, int ms = 5000) {
  QQuickItem* found = nullptr;
  spinUntil([&] { return (found = findItem(top(), name)) != nullptr; }, ms);
  return found;
}

}  // namespace pellix::screens::testing
