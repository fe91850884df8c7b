// The VPN page's view: the realm, the profile and its state, the actions.
// The controller decides every text and whether the page can be left.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Pellix.Screens

Page {
    id: page
    objectName: "vpn-page"
    property NavRoute route
    property VpnPage model
    property AppAppearance appearance
    property Navigator navigator

    background: Rectangle { color: page.appearance.surface }

    header: ToolBar {
        Material.background: page.appearance.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "vpn-back"
                visible: !page.model.busy
                contentItem: Icon { glyph: 0xe5c4; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                onClicked: page.model.leave()
            }
            Label {
                text: "Подключение"
                color: page.appearance.onSurface
                font.pixelSize: 18
                font.bold: true
                leftPadding: page.model.busy ? 16 : 0
                Layout.fillWidth: true
            }
        }
    }

    FileDialog {
        id: fileDialog
        title: "Профиль AmneziaWG"
        fileMode: FileDialog.OpenFile
        onAccepted: page.model.filePicker.answer(selectedFile)
        onRejected: page.model.filePicker.answer("")
    }
    Connections {
        target: page.model.filePicker
        function onRequested() { fileDialog.open() }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(410, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
                radius: 16
                color: page.appearance.selected
                Icon {
                    anchors.centerIn: parent
                    glyph: 0xe32a
                    size: 30
                    iconFamily: page.appearance.iconFont
                    color: page.appearance.accent
                }
            }
            Label {
                text: "Профиль AmneziaWG"
                font.pixelSize: 23
                font.bold: true
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "vpn-realm"
                text: page.model.realmHost
                color: page.appearance.accent
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Label {
                text: "VPN включается автоматически только для Pellix. Другие приложения продолжат работать как обычно."
                color: page.appearance.muted
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }

            Label {
                objectName: "vpn-no-profile"
                visible: !page.model.hasName
                text: "Выберите файл .conf для этого устройства. Для одновременного подключения с компьютера и телефона используйте разные профили."
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            RowLayout {
                visible: page.model.hasName
                Layout.fillWidth: true
                spacing: 12
                Icon { glyph: 0xe873; size: 24; iconFamily: page.appearance.iconFont; color: page.appearance.accent }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "vpn-profile-name"
                        text: page.model.profileName
                        font.weight: Font.DemiBold
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "vpn-profile-state"
                        text: page.model.profileState
                        color: page.appearance.muted
                        Layout.fillWidth: true
                    }
                }
            }
            Label {
                objectName: "vpn-last-check"
                visible: page.model.lastCheck !== ""
                text: page.model.lastCheck
                color: page.appearance.muted
                font.pixelSize: 13
                Layout.fillWidth: true
            }

            ColumnLayout {
                visible: page.model.busy
                Layout.fillWidth: true
                ProgressBar { objectName: "vpn-progress"; indeterminate: true; Layout.fillWidth: true }
                Label { text: "Проверяем подключение…"; color: page.appearance.muted }
            }
            Label {
                objectName: "vpn-error"
                visible: page.model.error !== ""
                text: page.model.error
                color: page.appearance.error
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "vpn-keeps-old"
                visible: page.model.keepsOld
                text: "Старый профиль сохранится, пока новый не пройдёт проверку."
                color: page.appearance.muted
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }

            FilledButton {
                objectName: "vpn-verify"
                visible: page.model.hasName
                enabled: !page.model.busy
                appearance: page.appearance
                text: page.model.verifyText
                Layout.fillWidth: true
                onClicked: page.model.verify()
            }
            FilledButton {
                objectName: "vpn-file"
                visible: page.model.fileFilled
                enabled: !page.model.busy
                appearance: page.appearance
                text: page.model.fileText
                Layout.fillWidth: true
                onClicked: page.model.choose()
            }
            Button {
                objectName: "vpn-file-other"
                visible: !page.model.fileFilled
                enabled: !page.model.busy
                flat: false
                highlighted: false
                font.capitalization: Font.MixedCase
                Material.background: "transparent"
                Material.foreground: page.appearance.accent
                text: page.model.fileText
                Layout.fillWidth: true
                background: Rectangle {
                    radius: page.appearance.buttonRadius
                    color: "transparent"
                    border.width: 1
                    border.color: page.appearance.divider
                    opacity: parent.enabled ? 1 : 0.45
                }
                onClicked: page.model.choose()
            }
            TextButton {
                objectName: "vpn-cancel-pick"
                visible: page.model.canCancelPick
                enabled: !page.model.busy
                appearance: page.appearance
                text: "Отменить выбор"
                Layout.alignment: Qt.AlignHCenter
                onClicked: page.model.cancelPick()
            }
            TextButton {
                objectName: "vpn-remove"
                visible: page.model.canRemove
                enabled: !page.model.busy
                appearance: page.appearance
                Material.foreground: page.appearance.error
                text: "Удалить профиль"
                Layout.alignment: Qt.AlignHCenter
                onClicked: page.model.remove()
            }
            Label {
                text: "Профиль хранится в защищённом хранилище устройства. Без VPN клиент не отправит запросы на этот сервер."
                color: page.appearance.muted
                font.pixelSize: 13
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
    }
}
