// One upload inside a message bubble: a photo thumbnail, or a file row
// with its kind badge. A tap drops the keyboard focus and opens the preview.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Preview

Item {
    id: tileView
    objectName: "upload-tile"
    property UploadTile tile
    property AppAppearance appearance
    // The width the bubble offers.
    property real available: 344
    implicitWidth: Math.min(tileView.tile.photo ? 314 : 344, available)
    implicitHeight: 8 + body.height + 3

    Rectangle {
        id: body
        y: 8
        width: tileView.implicitWidth
        height: tileView.tile.photo ? photo.height : row.implicitHeight + 22
        radius: 12
        color: tileView.appearance.field
        clip: true

        ThumbnailView {
            id: photo
            visible: tileView.tile.photo
            width: parent.width
            height: tileView.tile.photo ? implicitHeight : 0
            appearance: tileView.appearance
            tile: tileView.tile.photo ? tileView.tile : null
            Accessible.role: Accessible.Graphic
            Accessible.name: tileView.tile.accessibleName
        }

        RowLayout {
            id: row
            visible: !tileView.tile.photo
            x: 11; y: 11
            width: parent.width - 22
            spacing: 10
            Rectangle {
                implicitWidth: 40
                implicitHeight: 44
                radius: 9
                color: tileView.tile.badgeColor.valid ? tileView.tile.badgeColor : tileView.appearance.muted
                Icon {
                    anchors.centerIn: parent
                    glyph: tileView.tile.badgeGlyph
                    size: 23
                    color: "white"
                    iconFamily: tileView.appearance.iconFont
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: tileView.tile.name
                    font.pixelSize: 14
                    font.bold: true
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "upload-hint"
                    text: tileView.tile.hint
                    font.pixelSize: 12
                    color: tileView.appearance.muted
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
            }
            Icon {
                glyph: 0xe5cc
                size: 19
                color: tileView.appearance.muted
                iconFamily: tileView.appearance.iconFont
            }
        }

        TapHandler {
            onTapped: {
                body.forceActiveFocus()
                tileView.tile.open()
            }
        }
    }
}
