// The body of the workspace's "Настройки" tab: set `tab` (a SettingsTab)
// and `appearance`. Every text and rule comes from the controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Settings
import Pellix.Pieces

Flickable {
    id: view
    objectName: "settings-tab"
    property SettingsTab tab
    property AppAppearance appearance
    // The avatar book (live data only).
    property QtObject book
    contentWidth: width
    contentHeight: list.implicitHeight + 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: list
        width: view.width
        spacing: 0

        RowLayout {
            objectName: "settings-profile"
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 14
            // The own photo with live data, else the initials below.
            Loader {
                id: ownPhoto
                objectName: "settings-photo"
                active: !view.tab.demo && !!view.book
                visible: active
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42
                sourceComponent: UserPhoto {
                    book: view.book
                    userId: view.tab.userId
                    name: view.tab.profileName
                    size: 42
                    dark: view.appearance.dark
                }
            }
            Rectangle {
                objectName: "settings-initials"
                visible: !ownPhoto.active
                width: 42; height: 42; radius: 21
                Layout.preferredWidth: 42
                Layout.preferredHeight: 42
                color: view.tab.photoFill
                Text {
                    anchors.centerIn: parent
                    text: view.tab.profileInitials
                    font.bold: true
                    font.pixelSize: 42 * 0.34
                    color: view.tab.photoInk
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "settings-profile-name"
                    text: view.tab.profileName
                    font.pixelSize: 16
                    font.bold: true
                    color: view.appearance.onSurface
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
                Label {
                    text: view.tab.profileSubtitle
                    font.pixelSize: 13
                    color: view.appearance.muted
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: view.appearance.divider }

        SettingsRow {
            objectName: "settings-server"
            appearance: view.appearance
            glyph: 0xe80b
            title: "Сервер Zulip"
            subtitle: view.tab.serverSubtitle
            enabled: !view.tab.busy
            onClicked: view.tab.switchRealm(false)
        }
        ThemeSetting {
            objectName: "settings-theme"
            Layout.fillWidth: true
            appearance: view.appearance
        }
        SettingsRow {
            objectName: "settings-look"
            appearance: view.appearance
            glyph: 0xe40a
            iconColor: view.tab.lookColor
            title: "Оформление чата"
            subtitle: view.tab.lookSubtitle
            onClicked: view.tab.customize()
        }
        SettingsRow {
            objectName: "settings-connection"
            visible: view.tab.showConnection
            appearance: view.appearance
            glyph: 0xe9e0
            title: "Подключение"
            subtitle: view.tab.connectionSubtitle
            onClicked: view.tab.openConnection()
        }
        SettingsRow {
            objectName: "settings-privacy"
            appearance: view.appearance
            glyph: 0xf0dc
            title: "Конфиденциальность"
            onClicked: view.tab.openPrivacy()
        }
        SettingsRow {
            objectName: "settings-notifications"
            appearance: view.appearance
            glyph: view.tab.notificationsActive ? 0xe7f7 : 0xe7f5
            title: "Уведомления"
            subtitle: view.tab.notificationsSubtitle
            onClicked: view.tab.openNotifications()
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: view.appearance.divider }
        SettingsRow {
            objectName: "settings-logout"
            appearance: view.appearance
            glyph: 0xe9ba
            title: "Выйти"
            enabled: !view.tab.busy
            onClicked: view.tab.switchRealm(true)
        }
        Label {
            objectName: "settings-footer"
            Layout.fillWidth: true
            Layout.margins: 16
            text: view.tab.footer
            font.pixelSize: 13
            color: view.appearance.muted
            wrapMode: Text.Wrap
        }
    }
}
