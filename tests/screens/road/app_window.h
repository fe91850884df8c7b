// The app module's entry in a shown offscreen window, as the road tests
// drive it: start and tear-down, and the visible items by name.
#pragma once

#include "engine/app_entry.h"
#include "engine/messenger.h"
#include "harness/items.h"
#include "harness/text.h"
#include "harness/waits.h"
#include "screens/app_root.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

extern "C" int pellixAppMain(const PellixAppStart* start);

namespace pellix::screens::testing {

// `WaitMs` is how long a named item is waited for unless a test says.
template <typename Base, int WaitMs>
class AppWindowTest : public Base {
 protected:
  void startApp(int width, int height) {
    bus = std::make_unique<engine::MessageBus>();
    qml = std::make_unique<QQmlApplicationEngine>();
    PellixAppStart start{PELLIX_APP_ABI, qml.get(), &bus->app(), 0, nullptr};
    ASSERT_EQ(pellixAppMain(&start), 0);
    ASSERT_NE(window(), nullptr);
    window()->resize(width, height);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  }
  void stopApp() {
    if (QQuickWindow* w = window()) {
      w->hide();
      w->releaseResources();
    }
    QCoreApplication::processEvents();
    qml.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bus.reset();
  }

  QQuickWindow* window() const {
    const auto roots = qml->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  AppRoot* root() const { return qvariant_cast<AppRoot*>(window()->property("root")); }

  // Above the content item, so that popups and dialogs are searched too.
  QQuickItem* top() const {
    return window()->contentItem()->parentItem() ? window()->contentItem()->parentItem() : window()->contentItem();
  }
  QQuickItem* find(const char* name) const { return findItem(top(), QLatin1String(name)); }
  QQuickItem* waitFor(const char* name, int ms = WaitMs) const {
    return waitForItem([this] { return top(); }, QLatin1String(name), ms);
  }
  // A visible conversation row by its title.
  QQuickItem* row(const QString& title, int ms = WaitMs) const {
    QQuickItem* found = nullptr;
    spinUntil(
        [&] {
          found = searchItem(top(), [&](QQuickItem* i) {
            return i->objectName().startsWith(u("chat-")) && i->property("title").toString() == title;
          });
          return found != nullptr;
        },
        ms);
    return found;
  }

  std::unique_ptr<engine::MessageBus> bus;
  std::unique_ptr<QQmlApplicationEngine> qml;
};

}  // namespace pellix::screens::testing
