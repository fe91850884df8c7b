// The message menu's dialogs, shown one at a time as the bridge asks:
// confirmation, destination, reminder time, emoji chooser, edit, readers.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Menu

Item {
    id: root
    property var bridge                    // MenuDialogs
    property color sheetTone: "#ffffff"
    property color accent: "#2f6fde"
    readonly property int kind: bridge ? bridge.kind : MenuDialogs.Kind.None
    anchors.fill: parent

    // Opens and closes with the bridge's kind; Escape or a tap outside dismisses.
    component Sheet: Dialog {
        property int forKind: MenuDialogs.Kind.None
        readonly property bool wanted: root.kind === forKind
        onWantedChanged: wanted ? open() : close()
        onRejected: if (wanted) root.bridge.dismiss()
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        background: Rectangle { radius: 18; color: root.sheetTone }
    }

    // Confirmation: "Отмена" or the action button.
    Sheet {
        objectName: "confirm-dialog"
        forKind: MenuDialogs.Kind.Confirm
        title: root.bridge ? root.bridge.title : ""
        width: Math.min(420, parent.width - 32)
        contentItem: Label {
            text: root.bridge ? root.bridge.body : ""
            wrapMode: Text.Wrap
            maximumLineCount: 10
            elide: Text.ElideRight
        }
        footer: DialogButtonBox {
            Button { objectName: "confirm-cancel"; text: "Отмена"; flat: true; onClicked: root.bridge.dismiss() }
            RaisedButton {
                objectName: "confirm-ok"
                text: root.bridge ? root.bridge.action : ""
                highlighted: true
                palette.button: root.bridge && root.bridge.danger ? "#D32F2F" : root.accent
                palette.buttonText: "white"
                onClicked: root.bridge.answer(true)
            }
        }
    }

    // Destination: the "other" row, then one row per candidate.
    Sheet {
        objectName: "destination-dialog"
        forKind: MenuDialogs.Kind.Destination
        width: Math.min(420, parent.width - 32)
        height: Math.min(520, parent.height - 32)
        header: RowLayout {
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                text: root.bridge ? root.bridge.title : ""
                font.bold: true
                font.pixelSize: 18
            }
            ToolButton { objectName: "destination-close"; text: "✕"; onClicked: root.bridge.dismiss() }
        }
        contentItem: ListView {
            clip: true
            model: root.kind === MenuDialogs.Kind.Destination ? root.bridge.rows : []
            header: Column {
                width: ListView.view ? ListView.view.width : 0
                ItemDelegate {
                    objectName: "destination-other"
                    width: parent.width
                    text: "+  " + (root.bridge ? root.bridge.otherText : "")
                    palette.text: root.accent
                    onClicked: root.bridge.answer(-1)
                }
                Rectangle { width: parent.width; height: 1; color: "#e3e4e8" }
            }
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                objectName: "destination-" + index
                width: ListView.view.width
                contentItem: RowLayout {
                    Label { text: modelData.direct ? "👤" : "#"; font.pixelSize: 18 }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Label { Layout.fillWidth: true; text: modelData.title; elide: Text.ElideRight; maximumLineCount: 1 }
                        Label { Layout.fillWidth: true; text: modelData.subtitle; opacity: 0.7; elide: Text.ElideRight }
                    }
                }
                onClicked: root.bridge.answer(index)
            }
        }
    }

    // Reminder time: four options.
    Sheet {
        objectName: "reminder-dialog"
        forKind: MenuDialogs.Kind.Reminder
        title: root.bridge ? root.bridge.title : ""
        contentItem: Column {
            Repeater {
                model: root.kind === MenuDialogs.Kind.Reminder ? root.bridge.rows : []
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    objectName: "remind-" + index
                    width: 260
                    text: modelData.text
                    onClicked: root.bridge.answer(index)
                }
            }
        }
    }

    // Emoji chooser: all glyphs of the table in order.
    Sheet {
        objectName: "emoji-dialog"
        forKind: MenuDialogs.Kind.Emoji
        width: Math.min(412, parent.width - 32)
        height: Math.min(488, parent.height - 32)
        header: RowLayout {
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                text: root.bridge ? root.bridge.title : ""
                font.bold: true
            }
            ToolButton {
                objectName: "emoji-close"
                text: "✕"
                ToolTip.visible: hovered
                ToolTip.text: "Закрыть"
                onClicked: root.bridge.dismiss()
            }
        }
        contentItem: GridView {
            id: grid
            clip: true
            cellWidth: Math.min(54, width / Math.max(1, Math.floor(width / 54)))
            cellHeight: 50
            model: root.kind === MenuDialogs.Kind.Emoji ? root.bridge.rows : []
            delegate: ItemDelegate {
                required property var modelData
                required property int index
                objectName: "emoji-" + modelData.glyph
                width: grid.cellWidth
                height: grid.cellHeight
                contentItem: Text {
                    text: modelData.glyph
                    font.pixelSize: 25
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: root.bridge.answer(index)
            }
        }
    }

    // Edit: the text, its error, "Отмена" and "Сохранить".
    Sheet {
        objectName: "edit-dialog"
        forKind: MenuDialogs.Kind.Edit
        title: "Редактировать сообщение"
        closePolicy: root.bridge && root.bridge.editor && root.bridge.editor.saving ? Popup.NoAutoClose : Popup.CloseOnEscape
        onOpened: field.forceActiveFocus()
        contentItem: ColumnLayout {
            TextArea {
                id: field
                objectName: "edit-text"
                Layout.preferredWidth: 480
                Layout.minimumHeight: 2 * font.pixelSize * 1.4
                Layout.maximumHeight: 10 * font.pixelSize * 1.4
                placeholderText: "Текст сообщения"
                wrapMode: TextEdit.Wrap
                readOnly: root.bridge && root.bridge.editor ? root.bridge.editor.saving : false
                text: root.bridge && root.bridge.editor ? root.bridge.editor.text : ""
                onTextChanged: if (root.bridge && root.bridge.editor) root.bridge.editor.text = text
            }
            Label {
                Layout.preferredWidth: 480
                visible: text !== ""
                text: root.bridge && root.bridge.editor ? root.bridge.editor.error : ""
                color: "#D32F2F"
                wrapMode: Text.Wrap
                maximumLineCount: 5
                elide: Text.ElideRight
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "edit-cancel"
                text: "Отмена"
                flat: true
                enabled: root.bridge && root.bridge.editor ? root.bridge.editor.canCancel : true
                onClicked: root.bridge.dismiss()
            }
            RaisedButton {
                objectName: "edit-save"
                text: "Сохранить"
                highlighted: true
                enabled: root.bridge && root.bridge.editor ? root.bridge.editor.canSave : false
                onClicked: root.bridge.editor.save()
            }
        }
    }

    // Readers: a progress bar while the request runs, then its text.
    Sheet {
        objectName: "readers-dialog"
        forKind: MenuDialogs.Kind.Readers
        title: "Прочитали"
        width: Math.min(420, parent.width - 32)
        contentItem: Item {
            implicitHeight: Math.max(bar.implicitHeight, body.implicitHeight)
            ProgressBar {
                id: bar
                width: parent.width
                indeterminate: true
                visible: root.bridge && root.bridge.readers ? root.bridge.readers.loading : false
            }
            Label {
                id: body
                width: parent.width
                wrapMode: Text.Wrap
                text: root.bridge && root.bridge.readers ? root.bridge.readers.body : ""
            }
        }
        footer: DialogButtonBox {
            Button { objectName: "readers-close"; text: "Закрыть"; flat: true; onClicked: root.bridge.dismiss() }
        }
    }
}
