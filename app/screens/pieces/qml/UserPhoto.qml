// A user's photo in a circle, or the initials on the user's tinted disc
// while the photo is missing, loading or broken. Properties: `book` (the
// avatar book), `userId`, `name`, `size`, `dark`.
import QtQuick
import Pellix.Pieces

Item {
    id: root
    property QtObject book
    property int userId: 0
    property string name
    property real size: 38
    property bool dark: false
    width: size
    height: size
    // Layouts size by these: without them a photo in a row collapses.
    implicitWidth: size
    implicitHeight: size

    UserPhotoController {
        id: photo
        book: root.book
        userId: root.userId
        name: root.name
        dark: root.dark
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        color: photo.fill
        visible: !photo.hasImage
        Text {
            anchors.centerIn: parent
            text: photo.initials
            font.bold: true
            font.pixelSize: Math.max(1, root.size * 0.34)
            color: photo.initialsColor
        }
    }
    RoundImage {
        objectName: photo.imageKey
        anchors.fill: parent
        visible: photo.hasImage
        image: photo.image
    }
}
