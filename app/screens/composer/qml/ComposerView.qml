// The composer at the bottom of the thread view. Properties: `composer`
// (the controller), `appearance` (the palette), `windowWidth` and
// `windowHeight` of the window, `keyboardInset` (0 on the desktop).
// It opens the file dialog and the demo dialog when the controller asks.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Composer

Rectangle {
    id: view
    property Composer composer
    property AppAppearance appearance
    property real windowWidth: 1024
    property real windowHeight: 768
    property real keyboardInset: 0
    readonly property bool compact: windowHeight - keyboardInset < 400
    readonly property string icons: appearance ? appearance.iconFont : ""

    implicitHeight: column.implicitHeight + 16
    color: appearance.sheet

    Rectangle { width: parent.width; height: 1; color: view.appearance.divider; z: 1 }

    Binding { target: view.composer; property: "compact"; value: view.compact }

    // The input takes the keyboard focus, with the caret at `caret` (-1: where it is).
    function focusInput(caret) {
        input.forceActiveFocus()
        if (caret >= 0) input.cursorPosition = Math.min(caret, input.length)
    }

    Connections {
        target: view.composer
        function onFileDialogRequested(max) { fileDialog.open() }
        function onDemoDialogRequested() { demoDialog.open() }
        function onReleaseFocus() { input.focus = false }
        function onAttachmentsChanged() { if (list.key !== view.composer.listKey) { list.key = view.composer.listKey; list.positionViewAtBeginning() } }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.margins: 10
        spacing: 6

        // The quote bar.
        RowLayout {
            objectName: "quote-bar"
            visible: view.composer.hasQuote
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            spacing: 10
            Icon { glyph: 0xe244; size: 22; iconFamily: view.icons; color: view.appearance.accent }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    text: view.composer.quoteAuthor
                    color: view.appearance.accent
                    font.pixelSize: 13
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Label {
                    text: view.composer.quoteText
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
            ToolButton {
                objectName: "quote-remove"
                enabled: !view.composer.sending
                ToolTip.text: "Убрать цитату"
                ToolTip.visible: hovered
                contentItem: Icon { glyph: 0xe5cd; size: 20; iconFamily: view.icons; color: view.appearance.muted }
                onClicked: view.composer.removeQuote()
            }
        }

        // The attachments.
        ListView {
            id: list
            property string key: ""
            objectName: "attachment-list"
            visible: view.composer.count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: view.composer.listHeight
            clip: true
            spacing: 6
            model: view.composer.attachments
            boundsBehavior: Flickable.StopAtBounds
            delegate: AttachmentRow {
                width: ListView.view.width
                composer: view.composer
                appearance: view.appearance
            }
        }

        Label {
            objectName: "send-error"
            visible: view.composer.sendError.length > 0
            text: view.composer.sendError
            color: view.appearance.error
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 6
            Layout.fillWidth: true

            ToolButton {
                objectName: "attach-file"
                implicitWidth: 34
                implicitHeight: 42
                enabled: !view.composer.sending && !view.composer.picking
                ToolTip.text: "Прикрепить файл"
                ToolTip.visible: hovered
                contentItem: Item {
                    Paperclip {
                        anchors.centerIn: parent
                        visible: !view.composer.picking
                        iconFamily: view.icons
                        size: 22
                        color: view.appearance.muted
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: view.composer.picking
                        running: visible
                        width: 18
                        height: 18
                    }
                }
                onClicked: view.composer.pickFiles()
            }

            Rectangle {
                objectName: "message-slot"
                Layout.fillWidth: true
                readonly property real lineHeight: input.font.pixelSize * 1.3
                implicitHeight: Math.max(42, Math.min(input.implicitHeight, lineHeight * view.composer.maxLines + 16))
                radius: 21
                color: view.appearance.field
                border.width: 1
                border.color: view.appearance.divider

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    spacing: 0
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        TextArea {
                            id: input
                            objectName: "message-input"
                            placeholderText: view.composer.inputHint
                            placeholderTextColor: view.appearance.muted
                            text: view.composer.input
                            readOnly: view.composer.sending
                            wrapMode: TextEdit.Wrap
                            font.pixelSize: view.composer.inputFontSize(view.windowWidth)
                            inputMethodHints: Qt.ImhMultiLine
                            background: null
                            topPadding: 11
                            bottomPadding: 11
                            onTextChanged: if (text !== view.composer.input) view.composer.setInput(text)
                            Keys.onReturnPressed: (event) => {
                                if (event.modifiers & Qt.ShiftModifier) { event.accepted = false; return }
                                if (view.composer.canSend) view.composer.send()
                            }
                            Keys.onEnterPressed: (event) => { if (view.composer.canSend) view.composer.send() }
                        }
                    }
                    ToolButton {
                        objectName: "emoji"
                        implicitWidth: 34
                        implicitHeight: 42
                        Layout.alignment: Qt.AlignBottom
                        enabled: !view.composer.sending
                        ToolTip.text: "Смайлики"
                        ToolTip.visible: hovered
                        contentItem: Icon { glyph: 0xe24e; size: 22; iconFamily: view.icons; color: view.appearance.muted }
                        onClicked: view.composer.emoji(input.selectionStart, input.selectionEnd)
                    }
                }
            }

            RoundButton {
                id: sendButton
                objectName: view.composer.uploading ? "stop-upload" : "send"
                implicitWidth: 41
                implicitHeight: 41
                Layout.alignment: Qt.AlignBottom
                enabled: view.composer.uploading || view.composer.canSend
                ToolTip.text: view.composer.uploading ? "Остановить загрузку" : "Отправить"
                ToolTip.visible: hovered
                background: Rectangle {
                    radius: 20.5
                    color: sendButton.enabled ? view.composer.buttonColor : view.appearance.divider
                }
                contentItem: Item {
                    readonly property color fg: sendButton.enabled ? "white"
                                                : (view.appearance.dark ? view.appearance.muted : view.appearance.sheet)
                    Icon {
                        anchors.centerIn: parent
                        visible: view.composer.uploading || !view.composer.sending
                        glyph: view.composer.uploading ? 0xe047 : 0xe5d8
                        iconFamily: view.icons
                        color: parent.fg
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: !view.composer.uploading && view.composer.sending
                        running: visible
                        width: 18
                        height: 18
                    }
                }
                onClicked: view.composer.uploading ? view.composer.stop() : view.composer.send()
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "file-dialog"
        title: "Прикрепить файл"
        fileMode: FileDialog.OpenFiles
        onAccepted: view.composer.filesChosen(selectedFiles)
        onRejected: view.composer.pickDismissed()
    }

    Dialog {
        id: demoDialog
        objectName: "demo-attachments"
        title: "Вложения в демо"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 320
        background: Rectangle { color: view.appearance.sheet; radius: 14 }
        header: Label {
            text: demoDialog.title
            font.pixelSize: 18
            font.bold: true
            padding: 20
            bottomPadding: 8
        }
        contentItem: ColumnLayout {
            spacing: 0
            Repeater {
                model: view.composer.demoNames
                delegate: ItemDelegate {
                    required property int index
                    required property string modelData
                    objectName: "demo-attachment-" + index
                    Layout.fillWidth: true
                    contentItem: RowLayout {
                        spacing: 12
                        Icon {
                            glyph: index === 0 ? 0xe415 : 0xe873
                            iconFamily: view.icons
                            color: view.appearance.accent
                        }
                        Label { text: modelData; Layout.fillWidth: true }
                    }
                    onClicked: { view.composer.demoChosen(index); demoDialog.close() }
                }
            }
        }
    }
}
