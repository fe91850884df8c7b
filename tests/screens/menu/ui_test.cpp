// The menu's views offscreen over a demo menu: opening it by the message's
// actions button, the demo's four lines, choosing an action, and a
// dialog answered through its buttons.
#include "live_support.h"
#include "message_dialogs.h"
#include "message_menu.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

using namespace pellix;
using namespace pellix::screens;

namespace {

QString u(const char* text) { return QString::fromUtf8(text); }

const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
import Pellix.Menu

ApplicationWindow {
    id: window
    required property MessageMenu menu
    required property MenuDialogs dialogs
    width: 600
    height: 600
    visible: true
    Button {
        id: actions
        objectName: "actions-5"
        x: 100; y: 40
        text: "⋮"
        onClicked: popup.openFor(5, actions, null)
    }
    MessageMenuPopup { id: popup; menu: window.menu }
    MenuDialogsHost { bridge: window.dialogs }
}
)";

class MenuUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    message.id = 5;
    message.author = u("Вы");
    message.text = u("привет");
    MessageMenu::Setup s;
    s.conversation = std::make_shared<Conversation>(u("Команда"), std::nullopt, 0, 0, QList<Entry>{message});
    s.notice = [this](QString t) { notices.append(t); };
    s.copy = [this](QString t) { copied.append(t); };
    s.entryById = [this](qint64 id) -> std::optional<Entry> {
      if (id == message.id) return message;
      return std::nullopt;
    };
    s.dialogs = dialogs.hooks(s.conversation, {});
    menu = std::make_unique<MessageMenu>(std::move(s));

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(u("qrc:/qt/qml"));
    QObject::connect(engine.get(), &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& w : warnings) ADD_FAILURE() << w.toString().toStdString();
    });
    QQmlComponent component(engine.get());
    component.setData(kWindow, QUrl::fromLocalFile(dir.filePath(u("window.qml"))));
    for (const QQmlError& e : component.errors()) ADD_FAILURE() << e.toString().toStdString();
    ASSERT_TRUE(component.isReady());
    QObject* root = component.createWithInitialProperties(
        {{u("menu"), QVariant::fromValue(menu.get())}, {u("dialogs"), QVariant::fromValue(&dialogs)}});
    ASSERT_NE(root, nullptr);
    root->setParent(engine.get());
    window = qobject_cast<QQuickWindow*>(root);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(lt::spinUntil([&] { return find(u("actions-5")) != nullptr; }));
  }

  void TearDown() override {
    engine.reset();
    menu.reset();
  }

  static QQuickItem* search(QQuickItem* item, const std::function<bool(QQuickItem*)>& match) {
    if (!item->isVisible()) return nullptr;
    if (match(item)) return item;
    for (QQuickItem* child : item->childItems())
      if (QQuickItem* found = search(child, match)) return found;
    return nullptr;
  }
  // From the window's root item, whose children include the popups' overlay.
  QQuickItem* find(const QString& name) const {
    return search(window->contentItem(), [&](QQuickItem* i) { return i->objectName() == name; });
  }
  void click(const char* name) {
    QQuickItem* button = nullptr;
    ASSERT_TRUE(lt::spinUntil([&] { return (button = find(u(name))) != nullptr; }, 3000)) << name;
    QMetaObject::invokeMethod(button, "clicked");
  }

  Entry message;
  MenuDialogs dialogs;
  std::unique_ptr<MessageMenu> menu;
  std::unique_ptr<QQmlApplicationEngine> engine;
  QQuickWindow* window = nullptr;
  QTemporaryDir dir;
  QStringList notices, copied;
};

TEST_F(MenuUiTest, OpensByTheActionsButtonAndRunsTheChoice) {
  click("actions-5");
  if (!lt::spinUntil([&] { return find(u("menu-quote")) != nullptr; }, 3000)) {
    std::function<void(QQuickItem*, int)> dump = [&](QQuickItem* i, int d) {
      std::cerr << std::string(d * 2, ' ') << i->metaObject()->className() << " " << i->objectName().toStdString()
                << (i->isVisible() ? "" : " (hidden)") << "\n";
      for (QQuickItem* c : i->childItems()) dump(c, d + 1);
    };
    dump(window->contentItem(), 0);
    FAIL();
  }
  for (const char* name : {"menu-copy", "menu-star", "menu-fold"}) EXPECT_NE(find(u(name)), nullptr) << name;
  for (const char* name : {"menu-forward", "menu-delete", "menu-link"}) EXPECT_EQ(find(u(name)), nullptr) << name;
  EXPECT_EQ(find(u("quick-👍")), nullptr);  // no quick row in the demo

  click("menu-copy");
  ASSERT_TRUE(lt::spinUntil([&] { return !notices.isEmpty(); }, 3000));
  EXPECT_EQ(copied, QStringList{u("привет")});
  EXPECT_EQ(notices, QStringList{u("Текст скопирован")});
  ASSERT_TRUE(lt::spinUntil([&] { return find(u("menu-quote")) == nullptr; }, 3000));

  click("actions-5");
  click("menu-fold");
  ASSERT_TRUE(lt::spinUntil([&] { return menu->folded(5); }, 3000));
}

TEST_F(MenuUiTest, ConfirmDialogAnswersThroughItsButtons) {
  auto answered = std::make_shared<std::optional<bool>>();
  auto ask = [](MessageMenu::Dialogs d, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
    *out = co_await d.confirm(u("Удалить сообщение?"), u("Удалить"), u("текст"), true);
  };
  MessageMenu::Dialogs d = dialogs.hooks(nullptr, {});
  ask(d, answered);
  click("confirm-cancel");
  ASSERT_TRUE(lt::spinUntil([&] { return answered->has_value(); }, 3000));
  EXPECT_FALSE(**answered);
  answered->reset();
  ask(d, answered);
  click("confirm-ok");
  ASSERT_TRUE(lt::spinUntil([&] { return answered->has_value(); }, 3000));
  EXPECT_TRUE(**answered);
}

}  // namespace
