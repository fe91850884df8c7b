// The root view: one hidden window (the host titles, sizes and shows it)
// with the theme in force and the navigator's routes.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens

ApplicationWindow {
    id: window
    required property AppRoot root
    objectName: "pellix-root"
    visible: false
    title: root.title
    width: 1024
    height: 720
    minimumWidth: 360
    minimumHeight: 480

    // The palette in force, moving to a new theme over 200 ms: the window and
    // every control that takes its colours from the style follow it.
    property color shownPrimary: root.appearance.primary
    property color shownSurface: root.appearance.surface
    property color shownOnSurface: root.appearance.onSurface
    Behavior on shownPrimary { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
    Behavior on shownSurface { ColorAnimation { duration: 200; easing.type: Easing.Linear } }
    Behavior on shownOnSurface { ColorAnimation { duration: 200; easing.type: Easing.Linear } }

    Material.theme: root.appearance.dark ? Material.Dark : Material.Light
    Material.primary: shownPrimary
    Material.accent: shownPrimary
    Material.background: shownSurface
    Material.foreground: shownOnSurface

    color: shownSurface

    RouteHost {
        anchors.fill: parent
        navigator: window.root.navigator
        appearance: window.root.appearance
    }

    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: window.root.navigator.back()
    }
}
