// Feeds a list's geometry and its scroll, drag, overscroll and wheel events
// to a LazyScroll. Lies over the list; the wheel passes on to it.
import QtQuick
import Pellix.Screens

MouseArea {
    id: watch
    property Flickable list
    property LazyScroll scroll
    // The end of the list is at the top (newest at the bottom).
    property bool reversed: false
    property real _lastY: 0

    anchors.fill: list
    acceptedButtons: Qt.NoButton
    hoverEnabled: false
    onWheel: (wheel) => {
        if (watch.scroll) watch.scroll.wheel(-wheel.angleDelta.y, watch.reversed)
        wheel.accepted = false
    }

    readonly property real _position: list ? list.contentY - list.originY : 0
    readonly property real _max: list ? Math.max(0, list.contentHeight - list.height) : -1

    Binding { target: watch.scroll; property: "attached"; value: watch.list !== null && watch.list.height > 0 }
    Binding { target: watch.scroll; property: "viewportExtent"; value: watch.list ? watch.list.height : 0 }
    Binding { target: watch.scroll; property: "maxExtent"; value: watch._max }
    Binding {
        target: watch.scroll
        property: "extentAfter"
        value: watch.reversed ? Math.max(0, watch._position) : Math.max(0, watch._max - watch._position)
    }

    Connections {
        target: watch.list
        function onContentYChanged() {
            const y = watch.list.contentY
            const delta = y - watch._lastY
            watch._lastY = y
            if (watch.scroll) watch.scroll.scrolled(watch.reversed ? -delta : delta)
        }
        function onContentHeightChanged() { if (watch.scroll) watch.scroll.metricsChanged() }
        function onHeightChanged() { if (watch.scroll) watch.scroll.metricsChanged() }
        function onDragStarted() { if (watch.scroll) watch.scroll.dragStarted() }
        function onVerticalOvershootChanged() {
            const o = watch.list.verticalOvershoot
            if (watch.scroll) watch.scroll.overscrolled(watch.reversed ? -o : o)
        }
    }
    Component.onCompleted: { if (list) _lastY = list.contentY; if (scroll) scroll.metricsChanged() }
}
