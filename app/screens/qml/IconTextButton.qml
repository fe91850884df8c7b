// A text button with an icon-font glyph before its text (a retry's refresh
// arrow, the VPN line's shield), in the accent colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens

TextButton {
    id: button
    property int glyph: 0
    readonly property color ink: enabled ? Material.foreground : (appearance ? appearance.muted : "gray")
    contentItem: Row {
        spacing: 8
        Icon {
            objectName: button.objectName + "-icon"
            anchors.verticalCenter: parent.verticalCenter
            glyph: button.glyph
            size: 18
            iconFamily: button.appearance ? button.appearance.iconFont : ""
            color: button.ink
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: button.font
            color: button.ink
            elide: Text.ElideRight
        }
    }
}
