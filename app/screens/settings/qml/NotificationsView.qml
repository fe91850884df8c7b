// The notification page "Уведомления": the desktop page when the session
// has desktop alerts, otherwise the push page.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Settings

Page {
    id: page
    objectName: "notifications-page"
    property NavRoute route
    property PushPage model
    property AppAppearance appearance
    property Navigator navigator

    background: Rectangle { color: page.appearance.surface }
    header: ToolBar {
        Material.background: page.appearance.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "notifications-back"
                contentItem: Icon { glyph: 0xe5c4; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                onClicked: page.model.leave()
            }
            Label { text: "Уведомления"; font.pixelSize: 18; font.bold: true; Layout.fillWidth: true }
        }
    }
    Loader {
        anchors.fill: parent
        sourceComponent: page.model.desktop ? desktopView : pushView
    }
    Component { id: pushView; PushView { model: page.model; appearance: page.appearance } }
    Component { id: desktopView; DesktopView { model: page.model.desktop; appearance: page.appearance } }
}
