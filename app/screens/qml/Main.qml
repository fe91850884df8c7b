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

    Material.theme: root.appearance.dark ? Material.Dark : Material.Light
    Material.primary: root.appearance.primary
    Material.accent: root.appearance.primary
    Material.background: root.appearance.surface
    Material.foreground: root.appearance.onSurface

    color: root.appearance.surface
    Behavior on color { ColorAnimation { duration: 200; easing.type: Easing.Linear } }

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
