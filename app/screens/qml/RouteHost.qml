// Shows the navigator's routes: every page stays alive beneath the ones
// above it; a dialog route draws over the page below it.
import QtQuick
import Pellix.Screens

Item {
    id: host
    property Navigator navigator
    property AppAppearance appearance

    Repeater {
        model: host.navigator
        delegate: Loader {
            id: slot
            required property NavRoute route
            required property int index
            width: host.width
            height: host.height
            z: index
            visible: !route.covered
            Component.onCompleted: setSource(route.page, {
                "route": route, "model": route.model,
                "appearance": host.appearance, "navigator": host.navigator
            })
        }
    }
}
