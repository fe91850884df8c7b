// One row of the attachment list: thumbnail or icon, name over status,
// progress while uploading, and the check, retry and remove buttons.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

Rectangle {
    id: row
    required property int index
    required property string name
    required property string icon
    required property string status
    required property bool failed
    required property bool uploading
    required property real progress
    required property bool uploaded
    required property bool canRetry
    required property bool removable
    required property string removeTip
    required property url thumbnail
    property var composer
    property var appearance
    readonly property string icons: appearance ? appearance.iconFont : ""
    readonly property color tone: failed ? appearance.error : appearance.accent

    objectName: "attachment-" + index
    height: 56
    radius: 12
    color: appearance.field

    function glyphOf(kind) {
        switch (kind) {
        case "pdf": return 0xe415
        case "table": return 0xe265
        case "document": return 0xe873
        case "image": return 0xe3f4
        default: return 0xe24d
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 4
        spacing: 10

        Item {
            Layout.preferredWidth: 36
            Layout.preferredHeight: 36
            Icon {
                anchors.centerIn: parent
                visible: thumb.status !== Image.Ready
                glyph: row.glyphOf(row.icon)
                size: 23
                iconFamily: row.icons
                color: row.tone
            }
            Image {
                id: thumb
                anchors.fill: parent
                visible: status === Image.Ready
                source: row.thumbnail
                sourceSize.width: 86
                sourceSize.height: 86
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            Rectangle {
                // rounds the thumbnail's corners (radius 7) in the row's colour
                anchors.fill: parent
                visible: thumb.status === Image.Ready
                color: "transparent"
                radius: 7
                border.width: 2
                border.color: row.color
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: row.name
                font.pixelSize: 14
                font.weight: Font.DemiBold
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                objectName: "attachment-status-" + row.index
                text: row.status
                color: row.tone
                font.pixelSize: 12
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            ProgressBar {
                visible: row.uploading
                from: 0
                to: 1
                value: row.progress
                indeterminate: row.progress <= 0
                Layout.fillWidth: true
                Layout.preferredHeight: 2
            }
        }

        Icon {
            visible: row.uploaded
            glyph: 0xe86c
            size: 18
            iconFamily: row.icons
            color: row.appearance.accent
        }
        ToolButton {
            objectName: "attachment-retry-" + row.index
            visible: row.canRetry
            enabled: !row.composer.sending && !row.composer.locked
            ToolTip.text: "Повторить загрузку"
            ToolTip.visible: hovered
            contentItem: Icon { glyph: 0xe5d5; size: 20; iconFamily: row.icons; color: row.appearance.accent }
            onClicked: row.composer.retry(row.index)
        }
        ToolButton {
            objectName: "attachment-remove-" + row.index
            visible: row.removable
            ToolTip.text: row.removeTip
            ToolTip.visible: hovered
            contentItem: Icon { glyph: 0xe5cd; size: 20; iconFamily: row.icons; color: row.appearance.muted }
            onClicked: row.composer.removeRow(row.index)
        }
    }
}
