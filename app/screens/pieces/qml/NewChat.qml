// The destination picker. Properties: `picker` (the NewChat controller),
// `appearance`. The controller answers through its route.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Pieces

Rectangle {
    id: root
    property NewChatModel picker
    property AppAppearance appearance
    readonly property color accent: appearance ? appearance.accent : "#2759DE"
    readonly property color muted: appearance ? appearance.muted : "#566887"
    readonly property color ink: appearance ? appearance.onSurface : "#16233D"
    objectName: "new-chat"
    implicitWidth: 420
    implicitHeight: 540
    radius: 16
    color: appearance ? appearance.sheet : "white"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            ToolButton {
                objectName: "new-chat-back"
                visible: root.picker.choosingTopic
                contentItem: Icon { glyph: Faces.glyph("back"); size: 22; color: root.ink }
                onClicked: root.picker.back()
            }
            Label {
                objectName: "new-chat-title"
                Layout.fillWidth: true
                text: root.picker.title
                font.bold: true
                font.pixelSize: 21
                color: root.ink
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "new-chat-close"
                contentItem: Icon { glyph: Faces.glyph("close"); size: 22; color: root.ink }
                onClicked: root.picker.leave()
            }
        }

        // The list step.
        RowLayout {
            visible: !root.picker.choosingTopic && root.picker.segmentsVisible
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: [{ label: "Личный", channels: false, key: "segment-people" },
                        { label: "В канале", channels: true, key: "segment-channels" }]
                delegate: Button {
                    objectName: modelData.key
                    Layout.fillWidth: true
                    text: modelData.label
                    checkable: true
                    checked: root.picker.channels === modelData.channels
                    font.capitalization: Font.MixedCase
                    flat: true
                    background: Rectangle {
                        radius: 12
                        color: parent.checked ? (root.appearance ? root.appearance.selected : "#EAF0FF") : "transparent"
                        border.width: 1
                        border.color: root.appearance ? root.appearance.divider : "#DFE6F1"
                    }
                    onClicked: root.picker.channels = modelData.channels
                }
            }
        }
        SearchField {
            id: filter
            objectName: "new-chat-filter"
            visible: !root.picker.choosingTopic
            Layout.fillWidth: true
            appearance: root.appearance
            clearName: "new-chat-filter-clear"
            placeholderText: root.picker.filterHint
            text: root.picker.filter
            onEdited: (value) => root.picker.filter = value
        }
        Item {
            visible: !root.picker.choosingTopic
            Layout.fillWidth: true
            Layout.fillHeight: true
            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                visible: root.picker.state === NewChatModel.State.Loading
            }
            RaisedButton {
                objectName: "new-chat-retry"
                anchors.centerIn: parent
                visible: root.picker.state === NewChatModel.State.Failed
                text: "Повторить загрузку"
                font.capitalization: Font.MixedCase
                onClicked: root.picker.load()
            }
            Label {
                objectName: "new-chat-none"
                anchors.centerIn: parent
                visible: root.picker.state === NewChatModel.State.Empty
                text: "Ничего не найдено"
                color: root.muted
            }
            ListView {
                objectName: "new-chat-list"
                anchors.fill: parent
                clip: true
                visible: root.picker.state === NewChatModel.State.List
                model: root.picker.rows
                delegate: ItemDelegate {
                    objectName: (modelData.kind === "channel" ? "option-stream-" : "option-user-") + modelData.id
                    width: ListView.view.width
                    height: 52
                    onClicked: root.picker.choose(index)
                    contentItem: RowLayout {
                        spacing: 12
                        Icon {
                            visible: modelData.kind === "channel"
                            glyph: Faces.glyph("hash")
                            size: 22
                            color: root.accent
                        }
                        UserPhoto {
                            visible: modelData.kind === "person"
                            book: modelData.kind === "person" ? root.picker.avatars : null
                            userId: modelData.id
                            name: modelData.name
                            size: 38
                            dark: root.appearance ? root.appearance.dark : false
                        }
                        Label {
                            Layout.fillWidth: true
                            text: modelData.name
                            color: root.ink
                            font.pixelSize: 15
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        // The topic step.
        Label {
            visible: root.picker.choosingTopic
            text: root.picker.channelLine
            color: root.accent
            font.bold: true
            font.pixelSize: 17
        }
        TextField {
            id: topic
            objectName: "new-chat-topic"
            visible: root.picker.choosingTopic
            Layout.fillWidth: true
            placeholderText: "Название темы"
            selectByMouse: true
            text: root.picker.topic
            onVisibleChanged: if (visible) forceActiveFocus()
            onTextEdited: {
                root.picker.topic = text
                if (text !== root.picker.topic) text = Qt.binding(() => root.picker.topic)
            }
            onAccepted: root.picker.create()
        }
        Item { visible: root.picker.choosingTopic; Layout.fillHeight: true }
        FilledButton {
            objectName: "new-chat-create"
            visible: root.picker.choosingTopic
            Layout.fillWidth: true
            appearance: root.appearance
            text: root.picker.createText
            enabled: root.picker.canCreate
            onClicked: root.picker.create()
        }
    }
}
