// A conversation's round avatar: its tone with the title's initials.
import QtQuick

Rectangle {
    id: avatar
    property int tone: 0
    property string initials: ""
    property int size: 45
    readonly property var tones: ["#3464EB", "#15957F", "#8662DB", "#EE8757", "#D84C83", "#079BC2"]
    width: size
    height: size
    radius: size / 2
    color: tones[Math.max(0, Math.min(5, tone))]
    Text {
        anchors.centerIn: parent
        text: avatar.initials
        color: "white"
        font.pixelSize: avatar.size * 0.38
        font.bold: true
    }
}
