// The reaction chips under a bubble, then the add-reaction button.
import QtQuick
import QtQuick.Controls

Flow {
    id: root
    property var menu                      // MessageMenu
    property var messageId: 0
    property var chips: menu ? menu.chipsFor(messageId) : []
    property color selectedTone: "#dbe7ff"
    property color accent: "#2f6fde"
    property color fieldTone: "#f1f2f5"
    property color dividerColor: "#e3e4e8"
    property color mutedColor: "#6b6f76"

    spacing: 5
    bottomPadding: 7

    Repeater {
        model: root.chips
        delegate: AbstractButton {
            required property var modelData
            required property int index
            id: chip
            objectName: modelData.key
            text: modelData.text
            height: 30
            implicitWidth: label.implicitWidth + 20
            background: Rectangle {
                radius: height / 2
                color: modelData.mine ? root.selectedTone : root.fieldTone
                border.color: modelData.mine ? root.accent : root.dividerColor
            }
            contentItem: Text {
                id: label
                text: chip.text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: modelData.mine ? root.accent : root.mutedColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.menu.tapChip(root.messageId, index)
        }
    }

    ToolButton {
        objectName: "react-add-" + root.messageId
        width: 32
        height: 30
        text: "+"
        ToolTip.visible: hovered
        ToolTip.text: "Добавить реакцию"
        onClicked: root.menu.choose(root.messageId, "react")
    }
}
