// A Material button with its raised ground. The style draws that ground in a
// layer whose effect is the elevation shadow, and the software renderer draws
// no layer effects, so there the ground goes without the layer (and shadow).
import QtQuick
import QtQuick.Controls

Button {
    background.layer.enabled: enabled && GraphicsInfo.api !== GraphicsInfo.Software
}
