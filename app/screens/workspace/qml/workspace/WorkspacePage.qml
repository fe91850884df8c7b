// The workspace page: navigation (rail when wide, bottom bar when narrow),
// the list pane with header, connection line and the tab's body, and the
// thread pane. Every decision is the Workspace controller's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Pellix.Screens
import Pellix.Workspace
import Pellix.Pieces
import Pellix.Settings

Page {
    id: page
    objectName: "workspace"
    property NavRoute route
    property Workspace model
    property AppAppearance appearance
    property Navigator navigator
    readonly property Workspace ws: model
    readonly property string icons: appearance ? appearance.iconFont : ""

    background: Rectangle { color: page.appearance.surface }
    onWidthChanged: if (ws) ws.width = width
    Component.onCompleted: if (ws) ws.width = width

    // Navigation rail (wide)
    Rectangle {
        id: rail
        objectName: "desktop-rail"
        visible: page.ws.wide
        width: visible ? 86 : 0
        height: parent.height
        color: "#13295B"
        Column {
            anchors.top: parent.top
            anchors.topMargin: 18
            width: parent.width
            spacing: 10
            Logo {
                objectName: "rail-logo"
                size: 39
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Item { width: 1; height: 8 }
            Repeater {
                model: page.ws.tabs
                delegate: NavItem {
                    required property var modelData
                    required property int index
                    objectName: "tab-" + index
                    width: rail.width - 12
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modelData.label
                    glyph: modelData.glyph
                    iconFamily: page.icons
                    badge: index === 2 ? page.ws.inboxBadge : 0
                    tint: page.ws.tab === index ? "white" : "#A9C1F5"
                    fill: page.ws.tab === index ? "#2A4C9A" : "transparent"
                    onClicked: page.ws.selectTab(index)
                }
            }
        }
    }

    // List pane
    Item {
        id: listPane
        x: rail.width
        width: page.ws.wide ? page.ws.listPaneWidth : page.width
        height: page.ws.wide ? page.height : page.height - bottomBar.height
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 8
                Layout.topMargin: 10
                Layout.preferredHeight: 52
                Label {
                    objectName: "pane-title"
                    text: page.ws.paneTitle
                    font.pixelSize: 25
                    font.weight: Font.ExtraBold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                ToolButton {
                    objectName: "new-chat"
                    visible: page.ws.showNewChat
                    ToolTip.text: "Новый чат"
                    ToolTip.visible: hovered
                    contentItem: Icon { glyph: 0xe0cb; iconFamily: page.icons; color: page.appearance.onSurface }
                    onClicked: page.ws.newChatRequested()
                }
                ToolButton {
                    objectName: "refresh-all"
                    visible: page.ws.showRefresh
                    ToolTip.text: "Обновить"
                    ToolTip.visible: hovered
                    contentItem: Icon { glyph: 0xe5d5; iconFamily: page.icons; color: page.appearance.onSurface }
                    onClicked: page.ws.refreshAll()
                }
                Rectangle {
                    objectName: "status-chip"
                    radius: 12
                    height: 26
                    width: statusText.implicitWidth + 20
                    color: page.appearance.selected
                    Label {
                        id: statusText
                        anchors.centerIn: parent
                        text: page.ws.statusChip
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: page.appearance.accent
                    }
                }
            }
            // Connection line
            IconTextButton {
                objectName: "vpn-line"
                visible: page.ws.vpnLine
                appearance: page.appearance
                glyph: 0xe9e0  // shield
                Layout.leftMargin: 8
                text: page.ws.connectionLine
                onClicked: page.ws.vpnSettingsRequested()
            }
            Label {
                objectName: "connection-line"
                visible: !page.ws.vpnLine && page.ws.connectionLine.length > 0
                text: page.ws.connectionLine
                color: page.appearance.muted
                font.pixelSize: 13
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 4
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: page.ws.body === Workspace.Body.Conversations
                visible: active
                sourceComponent: ConversationListView {
                    list: page.ws.conversations
                    appearance: page.appearance
                    tab: page.ws.tab
                    book: page.ws.avatars
                }
            }
            // The other tabs' bodies, from their own modules, made when first shown.
            Loader {
                objectName: "channels-body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: page.ws.body === Workspace.Body.ChannelPane
                visible: active
                sourceComponent: ChannelPaneView { pane: page.ws.channelPane; appearance: page.appearance }
            }
            Loader {
                objectName: "favorites-body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: page.ws.body === Workspace.Body.FavoritesPane
                visible: active
                sourceComponent: FavoritesPaneView { pane: page.ws.favoritesPane; appearance: page.appearance }
            }
            Loader {
                objectName: "settings-body"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: page.ws.body === Workspace.Body.SettingsList
                visible: active
                sourceComponent: SettingsTabView { tab: page.ws.settingsTab; appearance: page.appearance; book: page.ws.avatars }
            }
        }
    }

    // Divider
    Rectangle {
        visible: page.ws.wide
        x: listPane.x + listPane.width
        width: 1
        height: page.height
        color: page.appearance.divider
    }

    // Thread pane: beside the list when wide, over everything when narrow.
    Rectangle {
        id: threadPane
        objectName: "thread-pane"
        visible: page.ws.wide || page.ws.threadOpen
        x: page.ws.wide ? listPane.x + listPane.width + 1 : 0
        width: page.width - x
        height: page.height
        z: 2
        color: page.appearance.surface
        Label {
            anchors.centerIn: parent
            visible: !page.ws.hasSelection
            text: "Выберите чат"
            color: page.appearance.muted
        }
        Loader {
            anchors.fill: parent
            active: page.ws.thread !== null
            sourceComponent: ThreadPane {
                thread: page.ws.thread
                appearance: page.appearance
                windowWidth: page.width
            }
        }
    }

    // Bottom bar (narrow)
    Rectangle {
        id: bottomBar
        visible: !page.ws.wide
        y: page.height - height
        width: page.width
        height: visible ? 66 : 0
        color: page.appearance.surface
        Rectangle { width: parent.width; height: 1; color: page.appearance.divider }
        Row {
            anchors.fill: parent
            anchors.topMargin: 1
            Repeater {
                model: page.ws.tabs
                delegate: NavItem {
                    required property var modelData
                    required property int index
                    objectName: "tab-" + index
                    width: bottomBar.width / 5
                    height: bottomBar.height - 1
                    text: modelData.label
                    glyph: modelData.glyph
                    iconFamily: page.icons
                    badge: index === 2 ? page.ws.inboxBadge : 0
                    tint: page.ws.tab === index ? page.appearance.accent : page.appearance.muted
                    onClicked: page.ws.selectTab(index)
                }
            }
        }
    }

    SnackBarHost { notices: page.ws.notices; z: 5 }
}
