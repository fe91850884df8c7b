// A status row of the push page: the icon is in the accent colour in its
// good state and muted otherwise.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

RowLayout {
    id: row
    property AppAppearance appearance
    property int glyph: 0
    property bool good: false
    property string title
    property string subtitle
    Layout.fillWidth: true
    spacing: 14
    Icon {
        glyph: row.glyph
        size: 22
        color: row.good ? row.appearance.accent : row.appearance.muted
        iconFamily: row.appearance.iconFont
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Label {
            text: row.title
            font.pixelSize: 15
            color: row.appearance.onSurface
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
        Label {
            objectName: row.objectName + "-subtitle"
            text: row.subtitle
            font.pixelSize: 13
            color: row.appearance.muted
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
    }
}
