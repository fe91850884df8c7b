// One item of the navigation rail or the bottom bar: icon over label, with
// an optional badge.
import QtQuick
import QtQuick.Controls
import Pellix.Screens

AbstractButton {
    id: item
    property int glyph: 0
    property string iconFamily: ""
    property color tint: "white"
    property color fill: "transparent"
    property int badge: 0
    implicitHeight: 62
    Accessible.role: Accessible.Button
    Accessible.name: text
    background: Rectangle { radius: 14; color: item.fill; anchors.margins: 4; anchors.fill: parent }
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 3
            Item {
                width: icon.width
                height: icon.height
                anchors.horizontalCenter: parent.horizontalCenter
                Icon { id: icon; glyph: item.glyph; size: 23; color: item.tint; iconFamily: item.iconFamily }
                Rectangle {
                    visible: item.badge > 0
                    objectName: "badge"
                    x: icon.width - 6
                    y: -4
                    height: 16
                    width: Math.max(16, badgeText.implicitWidth + 8)
                    radius: 8
                    color: "#2F6BFF"
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: item.badge
                        color: "white"
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, item.width - 6)
                text: item.text
                color: item.tint
                font.pixelSize: 11
                font.weight: Font.DemiBold
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 7
                elide: Text.ElideNone
                maximumLineCount: 1
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
