// The destination picker as a dialog route over the workspace.
import QtQuick
import Pellix.Screens
import Pellix.Pieces

Item {
    id: dialog
    property NavRoute route
    property QtObject model
    property AppAppearance appearance
    property Navigator navigator
    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: "#66000000"
        MouseArea { anchors.fill: parent; onClicked: dialog.model.leave() }
    }
    NewChat {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, dialog.width - 32)
        height: Math.min(implicitHeight, dialog.height - 32)
        picker: dialog.model
        appearance: dialog.appearance
    }
}
