// One route option: a selectable card with an icon, a title and a subtitle.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

AbstractButton {
    id: option
    property AppAppearance appearance
    property bool selected: false
    property int glyph: 0
    property string subtitle
    Accessible.role: Accessible.Button
    Accessible.checked: selected
    padding: 14
    implicitHeight: row.implicitHeight + topPadding + bottomPadding
    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    opacity: enabled ? 1 : 0.6

    background: Rectangle {
        radius: 14
        color: option.selected ? option.appearance.selected : option.appearance.field
        border.width: option.selected ? 2 : 1
        border.color: option.selected ? option.appearance.accent : option.appearance.divider
    }
    contentItem: RowLayout {
        id: row
        spacing: 12
        Icon {
            glyph: option.glyph
            size: 22
            iconFamily: option.appearance.iconFont
            color: option.appearance.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: option.text; font.pixelSize: 15; font.bold: true; Layout.fillWidth: true; elide: Text.ElideRight }
            Label { text: option.subtitle; font.pixelSize: 12; color: option.appearance.muted; Layout.fillWidth: true; elide: Text.ElideRight }
        }
        Icon {
            glyph: option.selected ? 0xe86c : 0xe836
            size: 22
            iconFamily: option.appearance.iconFont
            color: option.selected ? option.appearance.accent : option.appearance.divider
        }
    }
}
