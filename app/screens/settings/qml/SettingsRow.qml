// One row of the settings list: an icon, a title and a subtitle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

ItemDelegate {
    id: row
    property AppAppearance appearance
    property int glyph: 0
    property color iconColor: appearance ? appearance.onSurface : "black"
    property string title
    property string subtitle
    Layout.fillWidth: true
    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
    contentItem: RowLayout {
        spacing: 16
        Icon {
            glyph: row.glyph
            size: 22
            color: row.iconColor
            iconFamily: row.appearance ? row.appearance.iconFont : ""
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: row.title
                font.pixelSize: 15
                color: row.appearance ? row.appearance.onSurface : "black"
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Label {
                objectName: row.objectName + "-subtitle"
                visible: row.subtitle !== ""
                text: row.subtitle
                font.pixelSize: 13
                color: row.appearance ? row.appearance.muted : "gray"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
    }
}
