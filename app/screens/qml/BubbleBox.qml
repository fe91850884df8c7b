// A box with four corner radii, a fill and a 1-pixel border: the message
// bubbles of the thread and of the look's preview (Rectangle has only one
// radius).
import QtQuick

Canvas {
    id: box
    property color fill: "white"
    property color border: "transparent"
    property real topLeft: 0
    property real topRight: 0
    property real bottomRight: 0
    property real bottomLeft: 0
    // Sets fill, border and corners from a {fill, border, topLeft, ...} map.
    property var decoration
    onDecorationChanged: if (decoration) {
        fill = decoration.fill; border = decoration.border
        topLeft = decoration.topLeft; topRight = decoration.topRight
        bottomRight = decoration.bottomRight; bottomLeft = decoration.bottomLeft
    }
    onFillChanged: requestPaint()
    onBorderChanged: requestPaint()
    onTopLeftChanged: requestPaint()
    onTopRightChanged: requestPaint()
    onBottomRightChanged: requestPaint()
    onBottomLeftChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const c = getContext("2d")
        c.reset()
        const w = width - 1, h = height - 1
        const r = (v) => Math.max(0, Math.min(v, w / 2, h / 2))
        const tl = r(topLeft), tr = r(topRight), br = r(bottomRight), bl = r(bottomLeft)
        c.beginPath()
        c.moveTo(0.5 + tl, 0.5)
        c.lineTo(0.5 + w - tr, 0.5)
        c.arcTo(0.5 + w, 0.5, 0.5 + w, 0.5 + tr, tr)
        c.lineTo(0.5 + w, 0.5 + h - br)
        c.arcTo(0.5 + w, 0.5 + h, 0.5 + w - br, 0.5 + h, br)
        c.lineTo(0.5 + bl, 0.5 + h)
        c.arcTo(0.5, 0.5 + h, 0.5, 0.5 + h - bl, bl)
        c.lineTo(0.5, 0.5 + tl)
        c.arcTo(0.5, 0.5, 0.5 + tl, 0.5, tl)
        c.closePath()
        c.fillStyle = box.fill
        c.fill()
        if (box.border.a > 0) {
            c.lineWidth = 1
            c.strokeStyle = box.border
            c.stroke()
        }
    }
}
