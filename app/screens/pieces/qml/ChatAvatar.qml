// A conversation's avatar: the title's initials in a circle for a direct
// conversation, the tone's symbol in a rounded square for a channel.
// Properties: `title`, `channel` (empty for a direct conversation), `tone`.
import QtQuick
import Pellix.Screens
import Pellix.Pieces

Rectangle {
    id: root
    property string title
    property string channel
    property bool direct: channel.length === 0
    property int tone: 0
    width: 45
    height: 45
    radius: direct ? 25 : 15
    antialiasing: true
    color: Faces.toneBackground(tone)
    Text {
        visible: root.direct
        anchors.centerIn: parent
        text: Faces.initials(root.title)
        font.bold: true
        font.pixelSize: 17
        color: Faces.toneForeground(root.tone)
    }
    Icon {
        visible: !root.direct
        anchors.centerIn: parent
        glyph: Faces.toneGlyph(root.tone)
        size: 23
        color: Faces.toneForeground(root.tone)
    }
}
