// One row of the conversation list.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Pieces

ItemDelegate {
    id: row
    property AppAppearance appearance
    required property int index
    required property string key
    required property string title
    required property string channel
    required property string preview
    required property string time
    required property int unread
    required property int tone
    required property bool selected
    required property var userId
    property QtObject book
    // With live data a one-to-one chat shows the person's photo.
    readonly property bool withPhoto: !!book && Number(userId) > 0
    objectName: "chat-" + key
    height: 70
    background: Rectangle { color: row.selected ? row.appearance.selected : row.appearance.sheet }
    contentItem: RowLayout {
        spacing: 12
        // One of the two is made: the photo, else the conversation's avatar.
        Loader {
            objectName: "row-photo-" + row.key
            active: row.withPhoto
            visible: active
            Layout.preferredWidth: 45
            Layout.preferredHeight: 45
            sourceComponent: UserPhoto {
                book: row.book
                userId: Number(row.userId)
                name: row.title
                size: 45
                dark: row.appearance.dark
            }
        }
        Loader {
            objectName: "avatar-" + row.key
            active: !row.withPhoto
            visible: active
            Layout.preferredWidth: 45
            Layout.preferredHeight: 45
            sourceComponent: ChatAvatar { title: row.title; channel: row.channel; tone: row.tone }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Label {
                text: row.title
                font.pixelSize: 16
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                visible: row.channel.length > 0
                text: row.channel
                color: row.appearance.accent
                font.pixelSize: 12
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: row.preview
                color: row.appearance.muted
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        ColumnLayout {
            spacing: 4
            Layout.alignment: Qt.AlignTop
            Label {
                text: row.time
                color: row.appearance.muted
                font.pixelSize: 11
                Layout.alignment: Qt.AlignRight
            }
            Rectangle {
                visible: row.unread > 0
                Layout.alignment: Qt.AlignRight
                height: 20
                width: Math.max(20, count.implicitWidth + 10)
                radius: 10
                color: "#2F6BFF"
                Text { id: count; anchors.centerIn: parent; text: row.unread; color: "white"; font.pixelSize: 11; font.bold: true }
            }
        }
    }
}
