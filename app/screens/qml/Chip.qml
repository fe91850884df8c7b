// A choice chip: a rounded label with a selected state.
import QtQuick
import QtQuick.Controls
import Pellix.Screens

AbstractButton {
    id: chip
    property AppAppearance appearance
    property bool selected: false
    property int textSize: 13
    checkable: false
    implicitHeight: 32
    implicitWidth: label.implicitWidth + 24
    Accessible.role: Accessible.Button
    Accessible.checked: selected
    background: Rectangle {
        radius: 8
        color: chip.selected ? chip.appearance.selected : "transparent"
        border.width: 1
        border.color: chip.selected ? chip.appearance.accent : chip.appearance.divider
    }
    contentItem: Text {
        id: label
        text: chip.text
        font.pixelSize: chip.textSize
        color: chip.appearance.onSurface
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
