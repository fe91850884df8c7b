// A text button in the accent colour, written as given (no capitals).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens

Button {
    property AppAppearance appearance
    flat: true
    font.capitalization: Font.MixedCase
    Material.foreground: appearance ? appearance.accent : Material.accent
}
