// The idle bench's anchor: a bare Qt Quick window the size of the pellix
// window, in the app's control style, with one focused text field (its
// caret blinking) and 30 labels. Runs until it is killed.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QQmlApplicationEngine engine;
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
    TextField {
        objectName: "field"
        x: 20; y: 20; width: 400
        placeholderText: "Сообщение"
        Component.onCompleted: forceActiveFocus()
    }
}
)");
  if (engine.rootObjects().isEmpty()) return 1;
  return app.exec();
}
