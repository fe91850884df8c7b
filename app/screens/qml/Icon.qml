// One glyph of the icon font, by code point.
import QtQuick

Text {
    property int glyph: 0
    property int size: 20
    text: String.fromCharCode(glyph)
    font.family: iconFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    property string iconFamily: "Material Icons"
}
