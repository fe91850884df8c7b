// The attach icon: a paper clip turned by 0.72 radians about its centre.
import QtQuick
import Pellix.Screens

Icon {
    glyph: 0xe226
    rotation: 0.72 * 180 / Math.PI
    transformOrigin: Item.Center
}
