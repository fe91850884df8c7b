// The composer row: the text input in its slot and the send button, over
// the send error line. Attachments, quote bar and emoji come later.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Workspace

Rectangle {
    id: composer
    property ThreadView thread
    property AppAppearance appearance
    property real windowWidth: 1024
    readonly property string icons: appearance ? appearance.iconFont : ""
    implicitHeight: column.implicitHeight + 16
    color: appearance.sheet

    Rectangle { width: parent.width; height: 1; color: composer.appearance.divider }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 10
        spacing: 6
        Label {
            objectName: "send-error"
            visible: composer.thread.sendError.length > 0
            text: composer.thread.sendError
            color: composer.appearance.error
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: 2
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Rectangle {
                objectName: "message-slot"
                Layout.fillWidth: true
                implicitHeight: Math.max(42, input.implicitHeight + 8)
                radius: 21
                color: composer.appearance.field
                border.width: 1
                border.color: composer.appearance.divider
                ScrollView {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    TextArea {
                        id: input
                        objectName: "message-input"
                        placeholderText: composer.thread.inputHint
                        text: composer.thread.input
                        readOnly: composer.thread.sending
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: composer.thread.inputFontSize(composer.windowWidth)
                        background: null
                        onTextChanged: if (text !== composer.thread.input) composer.thread.setInput(text)
                        Keys.onReturnPressed: (event) => {
                            if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return }
                            if (composer.thread.canSend) composer.thread.send()
                        }
                    }
                }
            }
            RoundButton {
                objectName: "send"
                implicitWidth: 41
                implicitHeight: 41
                enabled: composer.thread.canSend
                ToolTip.text: "Отправить"
                ToolTip.visible: hovered
                background: Rectangle {
                    radius: 20.5
                    color: parent.enabled ? "#2759DE" : composer.appearance.divider
                }
                contentItem: Icon {
                    glyph: 0xe5d8
                    iconFamily: composer.icons
                    color: parent.enabled ? "white" : composer.appearance.muted
                }
                onClicked: composer.thread.send()
            }
        }
    }
}
