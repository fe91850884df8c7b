// The app logo: a rounded tile with a speech mark.
import QtQuick

Rectangle {
    id: logo
    property int size: 34
    width: size
    height: size
    radius: size * 0.3
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#3F7BFF" }
        GradientStop { position: 1.0; color: "#2759DE" }
    }
    Icon {
        anchors.centerIn: parent
        glyph: 0xe0bf
        size: logo.size * 0.58
        color: "white"
    }
}
