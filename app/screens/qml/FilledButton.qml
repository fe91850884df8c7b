// The theme's filled button: the brand blue in both modes, white bold text,
// rounded corners and no border line.
import QtQuick
import QtQuick.Controls
import Pellix.Screens

Button {
    id: button
    property AppAppearance appearance
    implicitHeight: Math.max(appearance ? appearance.buttonMinHeight : 48, contentItem.implicitHeight + 16)
    implicitWidth: Math.max(40, contentItem.implicitWidth + 40)
    contentItem: Text {
        text: button.text
        color: "white"
        font.pixelSize: button.appearance ? button.appearance.buttonTextSize : 16
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: button.appearance ? button.appearance.buttonRadius : 14
        color: button.appearance ? button.appearance.buttonFill : "#2759DE"
        opacity: button.enabled ? (button.down ? 0.85 : 1) : 0.45
    }
}
