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

        contentItem: Label {
            objectName: "ask-text"
            text: page.model ? page.model.text : ""
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Repeater {
                model: page.model ? page.model.buttons : []
                Button {
                    required property var modelData
                    objectName: "ask-" + modelData.key
                    text: modelData.label
                    flat: !modelData.filled
                    highlighted: modelData.filled
                    Layout.bottomMargin: 8
                    Layout.rightMargin: 8
                    onClicked: page.model.press(modelData.key)
                }
            }
        }
        Component.onCompleted: open()
    }
}
