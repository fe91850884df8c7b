// A box with four corner radii of its own, filled and outlined by 1 pixel.
import QtQuick

Canvas {
    id: box
    property color fill: "white"
    property color stroke: "transparent"
    property real topLeft: 0
    property real topRight: 0
    property real bottomRight: 0
    property real bottomLeft: 0
    onFillChanged: requestPaint()
    onStrokeChanged: requestPaint()
    onTopLeftChanged: requestPaint()
    onTopRightChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = width - 1, h = height - 1
        const r = (v) => Math.max(0, Math.min(v, w / 2, h / 2))
        const tl = r(topLeft), tr = r(topRight), br = r(bottomRight), bl = r(bottomLeft)
        ctx.beginPath()
        ctx.moveTo(0.5 + tl, 0.5)
        ctx.lineTo(0.5 + w - tr, 0.5)
        ctx.arcTo(0.5 + w, 0.5, 0.5 + w, 0.5 + tr, tr)
        ctx.lineTo(0.5 + w, 0.5 + h - br)
        ctx.arcTo(0.5 + w, 0.5 + h, 0.5 + w - br, 0.5 + h, br)
        ctx.lineTo(0.5 + bl, 0.5 + h)
        ctx.arcTo(0.5, 0.5 + h, 0.5, 0.5 + h - bl, bl)
        ctx.lineTo(0.5, 0.5 + tl)
        ctx.arcTo(0.5, 0.5, 0.5 + tl, 0.5, tl)
        ctx.closePath()
        ctx.fillStyle = fill
        ctx.fill()
        if (stroke.a > 0) {
            ctx.lineWidth = 1
            ctx.strokeStyle = stroke
            ctx.stroke()
        }
    }
}
