// Stands in for the workspace until its page exists: shows the realm and
// lets the user go back, which ends the session like leaving the workspace.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Pellix.Screens

Page {
    id: page
    objectName: "workspace"
    property NavRoute route
    property WorkspaceRoute model
    property AppAppearance appearance
    property Navigator navigator

    header: ToolBar {
        Material.background: page.appearance.surface
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "back"
                contentItem: Icon { glyph: 0xe5c4; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                onClicked: page.model.leave()
            }
            Label { text: "Pellix"; font.bold: true; Layout.fillWidth: true }
        }
    }
    Label {
        anchors.centerIn: parent
        text: page.model ? page.model.realm : ""
        color: page.appearance.muted
    }
}
