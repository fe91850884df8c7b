// The idle bench's anchor: a bare Qt Quick window the size of the pellix
// window, in the app's control style, with one focused text field (its
// caret blinking) and 30 labels. Runs until it is killed.
//
//   bench_idle_anchor [area] [host-backend]
//
// area puts a multi-line text area in a scroll view in the field's place, as
// the composer has: a diagnosis, not the anchor. host-backend chooses the
// scene graph backend as pellix does (else Qt Quick's default).
#include "scene_backend.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  const bool area = app.arguments().contains(QLatin1String("area"));
  if (app.arguments().contains(QLatin1String("host-backend"))) pellix::host::applySceneBackend();
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("multiLine"), area);
  engine.loadData(R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    title: "idle-anchor"
    x: 10; y: 10; width: 1280; height: 720
    visible: true
    Column {
        x: 20; y: 80
        Repeater {
            model: 30
            Label { text: "Строка " + (index + 1) + ": текст, который только лежит" }
        }
    }
    Component {
        id: field
        TextField {
            placeholderText: "Сообщение"
            Component.onCompleted: forceActiveFocus()
        }
    }
    Component {
        id: area
        ScrollView {
            TextArea {
                placeholderText: "Сообщение"
                wrapMode: TextEdit.Wrap
                Component.onCompleted: forceActiveFocus()
            }
        }
    }
    Loader {
        x: 20; y: 20; width: 400; height: 48
        sourceComponent: multiLine ? area : field
    }
}
)");
  if (engine.rootObjects().isEmpty()) return 1;
  return app.exec();
}
