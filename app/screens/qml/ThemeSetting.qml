// The settings row of the theme mode: three chips, system, light and dark.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

Item {
    id: row
    property AppAppearance appearance
    visible: appearance !== null
    implicitHeight: visible ? column.implicitHeight + 20 : 0
    implicitWidth: column.implicitWidth + 32

    ColumnLayout {
        id: column
        x: 16
        y: 10
        width: row.width - 32
        spacing: 10
        RowLayout {
            spacing: 8
            Icon {
                glyph: row.appearance && row.appearance.dark ? 0xe51c : 0xe518
                size: 16
                iconFamily: row.appearance ? row.appearance.iconFont : ""
                color: row.appearance ? row.appearance.onSurface : "black"
            }
            Label { text: "Тема приложения" }
        }
        // Chips 6 px apart, runs 4 px apart: Flow has one spacing, so each
        // chip but the last carries the other 2 px.
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: ["Системная", "Светлая", "Тёмная"]
                Item {
                    required property string modelData
                    required property int index
                    implicitWidth: chip.implicitWidth + (index < 2 ? 2 : 0)
                    implicitHeight: chip.implicitHeight
                    width: implicitWidth
                    height: implicitHeight
                    Chip {
                        id: chip
                        objectName: "theme-" + parent.index
                        appearance: row.appearance
                        text: parent.modelData
                        selected: row.appearance && row.appearance.mode === parent.index
                        onClicked: row.appearance.chooseTheme(parent.index)
                    }
                }
            }
        }
    }
}
