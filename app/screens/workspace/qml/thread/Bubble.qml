// One message bubble: sender (channels), text, demo attachment card and the
// footer row with the unread dot, star, time, sent mark and actions button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Workspace
import Pellix.Menu
import Pellix.Pieces
import Pellix.Preview

Item {
    id: bubble
    property ThreadView thread
    property AppAppearance appearance
    property real maxWidth: 510
    required property var messageId
    required property string author
    required property bool showName
    required property string text
    required property string time
    required property bool mine
    required property bool unread
    required property bool starred
    required property bool marked
    required property string attachment
    required property string attachmentName
    required property var content
    required property var senderId
    // Message menu: folded text, the reaction chips, and where the menu opens
    // (at `point`, a global position, else under `item`).
    required property bool folded
    required property var chips
    signal menuRequested(var id, Item item, var point)
    // Composer: the upload tiles of a formatted message.
    required property var tiles
    // Others' photos with live data, except in a one-to-one chat.
    readonly property bool withPhoto: !mine && !!thread && thread.photoColumn && Number(senderId) > 0
    // The box never runs past the pane: the window's rule, bounded by the room the list has.
    readonly property real limit: Math.max(120, Math.min(maxWidth, width - (withPhoto ? 64 : 24)))
    readonly property var deco: thread ? thread.decorations[(mine ? "own" : "other") + (marked ? "Marked" : "")] : ({})
    readonly property string icons: appearance ? appearance.iconFont : ""
    height: box.height + 12
    implicitHeight: height

    // Made only for the bubbles that show a photo.
    Loader {
        id: photo
        objectName: "photo-" + bubble.messageId
        active: bubble.withPhoto
        x: 12
        y: 0
        width: 32
        height: 32
        sourceComponent: UserPhoto {
            book: bubble.thread ? bubble.thread.avatars : null
            userId: Number(bubble.senderId)
            name: bubble.author
            size: 32
            dark: bubble.appearance ? bubble.appearance.dark : false
        }
    }

    BubbleBox {
        id: box
        x: bubble.mine ? bubble.width - width - 12 : (bubble.withPhoto ? 52 : 12)
        width: Math.min(bubble.limit, Math.max(content.implicitWidth, 120) + 24)
        height: content.implicitHeight + 16
        fill: bubble.deco.fill || "white"
        border: bubble.deco.border || "transparent"
        topLeft: bubble.deco.topLeft || 0
        topRight: bubble.deco.topRight || 0
        bottomRight: bubble.deco.bottomRight || 0
        bottomLeft: bubble.deco.bottomLeft || 0
        objectName: "bubble-" + bubble.messageId
        // The box paints after the text has been drawn on it, and on every
        // resize; the text's strokes are drawn again over it.
        onPainted: formatted.redraw()

        // Message menu: a secondary click at the pointer, a long press under the bubble.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => {
                // A click on selected formatted text opens the text's copy menu instead.
                if (formatted.hasSelection && formatted.contains(formatted.mapFromItem(box, point.position))) return
                bubble.menuRequested(bubble.messageId, box, box.mapToGlobal(point.position))
            }
        }
        TapHandler {
            acceptedDevices: PointerDevice.TouchScreen | PointerDevice.Mouse
            onLongPressed: bubble.menuRequested(bubble.messageId, box, null)
        }

        ColumnLayout {
            id: content
            x: 12
            y: 8
            width: box.width - 24
            spacing: 4
            Label {
                visible: bubble.showName
                text: bubble.author
                color: bubble.thread ? bubble.thread.nameColor : "black"
                font.pixelSize: 13
                font.bold: true
            }
            Label {
                objectName: "folded-" + bubble.messageId
                visible: bubble.folded
                text: bubble.text
                color: bubble.appearance.muted
                font.italic: true
                font.pixelSize: bubble.thread ? bubble.thread.textSize : 15
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.maximumWidth: bubble.limit - 24
            }
            FormattedMessage {
                id: formatted
                objectName: "formatted-" + bubble.messageId
                visible: !bubble.folded
                content: bubble.content
                base: bubble.thread ? bubble.thread.realm : ""
                appearance: bubble.appearance
                fontSize: bubble.thread ? bubble.thread.textSize : 15
                Layout.fillWidth: true
                Layout.maximumWidth: bubble.limit - 24
            }
            Repeater {
                model: !bubble.folded ? bubble.tiles : []
                delegate: UploadTileView {
                    required property var modelData
                    required property int index
                    objectName: "tile-" + bubble.messageId + "-" + index
                    tile: modelData
                    appearance: bubble.appearance
                    available: bubble.limit - 24
                }
            }
            Rectangle {
                visible: bubble.attachment.length > 0 && !bubble.folded
                objectName: "attachment-" + bubble.messageId
                Layout.fillWidth: true
                implicitHeight: 52
                radius: 10
                color: bubble.appearance.field
                TapHandler { onTapped: if (bubble.thread) bubble.thread.openAttachment(bubble.messageId) }
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 8
                    Icon {
                        glyph: bubble.attachment === "pdf" ? 0xe415 : 0xe873
                        iconFamily: bubble.icons
                        size: 26
                        color: bubble.thread ? bubble.thread.nameColor : "blue"
                    }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Label { text: bubble.attachmentName; font.bold: true; font.pixelSize: 14; elide: Text.ElideRight; Layout.fillWidth: true }
                        Label { text: "Открыть"; color: bubble.appearance.muted; font.pixelSize: 13 }
                    }
                    Icon { glyph: 0xe5cc; iconFamily: bubble.icons; color: bubble.appearance.muted }
                }
            }
            ReactionChips {
                objectName: "chips-" + bubble.messageId
                visible: !!bubble.thread && bubble.thread.menu.live && bubble.chips.length > 0
                menu: bubble.thread ? bubble.thread.menu : null
                messageId: bubble.messageId
                chips: bubble.chips
                selectedTone: bubble.appearance.selected
                accent: bubble.appearance.accent
                fieldTone: bubble.appearance.field
                dividerColor: bubble.appearance.divider
                mutedColor: bubble.appearance.muted
                Layout.fillWidth: true
                Layout.maximumWidth: bubble.limit - 24
            }
            RowLayout {
                spacing: 6
                Layout.alignment: Qt.AlignRight
                Rectangle {
                    visible: bubble.unread
                    width: 7; height: 7; radius: 3.5
                    color: bubble.appearance.accent
                    Accessible.name: "Не прочитано"
                }
                Icon { visible: bubble.starred; glyph: 0xe838; size: 16; color: "#E9A12A"; iconFamily: bubble.icons }
                Label { text: bubble.time; color: bubble.appearance.muted; font.pixelSize: 11 }
                Icon {
                    visible: bubble.mine
                    glyph: 0xe5ca
                    size: 14
                    color: bubble.thread ? bubble.thread.nameColor : "blue"
                    iconFamily: bubble.icons
                    Accessible.name: "Отправлено"
                }
                ToolButton {
                    id: actionsButton
                    objectName: "actions-" + bubble.messageId
                    implicitWidth: 34
                    implicitHeight: 30
                    padding: 0
                    ToolTip.text: "Действия с сообщением"
                    ToolTip.visible: hovered
                    contentItem: Icon { glyph: 0xe5d3; iconFamily: bubble.icons; color: bubble.appearance.muted }
                    onClicked: bubble.menuRequested(bubble.messageId, actionsButton, null)
                }
            }
        }
    }
}
