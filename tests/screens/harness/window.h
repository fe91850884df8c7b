// The offscreen QML window of the screen tests: the icon font, and a window
// made from inline QML whose warnings and errors fail the test.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QFontDatabase>
#include <QList>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace pellix::screens::testing {

// The icon font's family, loaded once; empty where the font is not installed.
inline QString iconFont() {
  static const QString family = [] {
    const QString path =
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    if (!QFile::exists(path)) return QString();
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
  }();
  return family;
}

// A window that shows the navigator's routes through RouteHost, with the
// required properties "navigator" and "appearance".
struct RouteWindowStyle {
  int width = 1200;
  int height = 760;
  bool followTheme = false;  // dark Material theme when the appearance is dark
  bool accent = true;        // Material primary and accent from the appearance
  bool background = true;    // Material background from the appearance
};

inline QByteArray routeWindowQml(const RouteWindowStyle& style = {}) {
  QByteArray qml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens

ApplicationWindow {
    id: window
    required property Navigator navigator
    required property AppAppearance appearance
)";
  qml += "    width: " + QByteArray::number(style.width) + "\n";
  qml += "    height: " + QByteArray::number(style.height) + "\n";
  qml += "    visible: true\n";
  qml += style.followTheme ? "    Material.theme: appearance.dark ? Material.Dark : Material.Light\n"
                           : "    Material.theme: Material.Light\n";
  if (style.accent) qml += "    Material.primary: appearance.primary\n    Material.accent: appearance.primary\n";
  if (style.background) qml += "    Material.background: appearance.surface\n";
  qml += R"(    color: appearance.surface
    RouteHost { anchors.fill: parent; navigator: window.navigator; appearance: window.appearance }
}
)";
  return qml;
}

// Every QML warning of the engine fails the running test.
inline void failOnWarnings(QQmlEngine& engine) {
  QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
    for (const QQmlError& w : warnings) ADD_FAILURE() << w.toString().toStdString();
  });
}

// Makes the window that `qml` describes, as if it were the file at `url`.
// The engine owns it unless `engineOwns` is false (the caller deletes it).
// Null, with the errors reported as failures, when it does not load.
inline QQuickWindow* makeWindow(QQmlEngine& engine, const QByteArray& qml, const QUrl& url,
                                const QVariantMap& properties = {}, bool engineOwns = true) {
  QQmlComponent component(&engine);
  component.setData(qml, url);
  for (const QQmlError& e : component.errors()) ADD_FAILURE() << e.toString().toStdString();
  if (!component.isReady()) return nullptr;
  QObject* root = component.createWithInitialProperties(properties);
  for (const QQmlError& e : component.errors()) ADD_FAILURE() << e.toString().toStdString();
  if (!root) return nullptr;
  auto* window = qobject_cast<QQuickWindow*>(root);
  EXPECT_NE(window, nullptr) << "the root is not a window";
  if (engineOwns || !window) root->setParent(&engine);
  return window;
}

}  // namespace pellix::screens::testing
