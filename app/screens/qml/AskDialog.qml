// A modal question of the navigator: title, text and the model's buttons.
// Closing it any other way answers nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

Item {
    id: page
    property NavRoute route
    property AskModel model
    property AppAppearance appearance
    property Navigator navigator

    Dialog {
        id: dialog
        objectName: "ask-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 420, 420)
        modal: true
        title: page.model ? page.model.title : ""
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (page.model && page.model.shown) page.model.leave()

        padding: 24
        topPadding: 8
        background: Rectangle {
            radius: 16
            color: page.appearance.sheet
            border.width: 1
            border.color: page.appearance.divider
        }
        contentItem: ColumnLayout {
            spacing: 20
            Label {
                objectName: "ask-text"
                Layout.fillWidth: true
                Layout.preferredWidth: dialog.availableWidth
                text: page.model ? page.model.text : ""
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                Repeater {
                    model: page.model ? page.model.buttons : []
                    Loader {
                        required property var modelData
                        sourceComponent: modelData.filled ? filled : plain
                        property var button: modelData
                    }
                }
            }
        }
        Component.onCompleted: open()

        Component {
            id: filled
            FilledButton {
                objectName: "ask-" + parent.button.key
                appearance: page.appearance
                text: parent.button.label
                onClicked: page.model.press(parent.button.key)
            }
        }
        Component {
            id: plain
            TextButton {
                objectName: "ask-" + parent.button.key
                appearance: page.appearance
                text: parent.button.label
                onClicked: page.model.press(parent.button.key)
            }
        }
    }
}
