// The zoomable, pannable image viewer: the controller owns the transform;
// wheel, pinch and drag only report to it.
import QtQuick
import Pellix.Preview

Item {
    id: viewer
    // PreviewPage or DocumentPage: image, zoom, scale, zoomAt(), pan().
    property QtObject controller
    // PDF pages come with a transparent background: draw them on paper.
    property bool paper: false
    clip: true

    onWidthChanged: report()
    onHeightChanged: report()
    function report() {
        if (viewer.controller && viewer.controller.setViewport)
            viewer.controller.setViewport(viewer.width, viewer.height)
    }
    Component.onCompleted: report()

    ImagePaint {
        objectName: "viewer-image"
        anchors.fill: parent
        paper: viewer.paper
        image: viewer.controller ? viewer.controller.image : undefined
        transform: Matrix4x4 { matrix: viewer.controller.zoom }
    }

    WheelHandler {
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        target: null
        onWheel: function(event) {
            const steps = event.angleDelta.y / 120
            if (steps !== 0)
                viewer.controller.zoomAt(Math.pow(1.15, steps), point.position.x, point.position.y)
        }
    }

    PinchHandler {
        id: pinch
        target: null
        property real last: 1
        onActiveChanged: last = 1
        onActiveScaleChanged: {
            viewer.controller.zoomAt(activeScale / last, centroid.position.x, centroid.position.y)
            last = activeScale
        }
    }

    DragHandler {
        target: null
        property point last: Qt.point(0, 0)
        onActiveChanged: last = Qt.point(0, 0)
        onTranslationChanged: {
            viewer.controller.pan(translation.x - last.x, translation.y - last.y)
            last = Qt.point(translation.x, translation.y)
        }
    }
}
