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
        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: ["Системная", "Светлая", "Тёмная"]
                Chip {
                    required property string modelData
                    required property int index
                    objectName: "theme-" + index
                    appearance: row.appearance
                    text: modelData
                    selected: row.appearance && row.appearance.mode === index
                    onClicked: row.appearance.chooseTheme(index)
                }
            }
        }
    }
}
