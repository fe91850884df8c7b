// Shows the notices of a SnackBars queue at the bottom of its parent.
import QtQuick
import QtQuick.Controls
import Pellix.Screens

Rectangle {
    id: bar
    property SnackBars notices
    objectName: "snack-bar"
    visible: notices && notices.visible
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    width: Math.min(parent.width - 32, 560)
    height: Math.max(48, text.implicitHeight + 24)
    radius: 8
    color: "#323A48"
    Label {
        id: text
        anchors.left: parent.left
        anchors.right: action.visible ? action.left : parent.right
        anchors.margins: 16
        anchors.verticalCenter: parent.verticalCenter
        text: bar.notices ? bar.notices.text : ""
        color: "white"
        wrapMode: Text.Wrap
    }
    Button {
        id: action
        objectName: "snack-action"
        flat: true
        visible: bar.notices && bar.notices.action.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: bar.notices ? bar.notices.action : ""
        onClicked: bar.notices.trigger()
    }
}
