// A picture in a rounded box of its ratio: a ring while it loads, a broken
// image after a failure. Its Thumbnail object lives and dies with the view.
import QtQuick
import QtQuick.Controls
import Pellix.Screens
import Pellix.Preview

Rectangle {
    id: box
    property AppAppearance appearance
    property alias tile: thumb.tile
    property alias bytes: thumb.bytes
    readonly property alias thumbnail: thumb
    radius: 12
    color: box.appearance.field
    implicitHeight: width / thumb.ratio
    clip: true

    Thumbnail { id: thumb }

    ImagePaint {
        anchors.fill: parent
        visible: thumb.ready
        image: thumb.image
    }
    BusyIndicator {
        anchors.centerIn: parent
        visible: !thumb.ready && !thumb.failed
        running: visible
        implicitWidth: 28
        implicitHeight: 28
    }
    Icon {
        objectName: "broken-image"
        anchors.centerIn: parent
        visible: thumb.failed
        glyph: 0xe3ad
        size: 28
        iconFamily: box.appearance.iconFont
        color: box.appearance.muted
    }
}
