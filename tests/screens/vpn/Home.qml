// The home page under the tested routes.
import QtQuick

Rectangle {
    objectName: "home"
    property var route
    property var model
    property var appearance
    property var navigator
    color: appearance ? appearance.surface : "white"
}
