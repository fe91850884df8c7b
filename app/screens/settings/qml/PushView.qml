// The push page: a centred column at most 560 px wide; every button is
// disabled while the push client is busy.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Settings

Flickable {
    id: view
    property PushPage model
    property AppAppearance appearance
    contentWidth: width
    contentHeight: column.implicitHeight + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        width: Math.min(view.width - 32, 560)
        x: (view.width - width) / 2
        y: 24
        spacing: 12

        Label { text: "На этом устройстве"; font.pixelSize: 17; font.bold: true; color: view.appearance.onSurface }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: view.appearance.muted
            text: "На экране блокировки появится «Pellix · Новое сообщение». Имя отправителя и текст останутся в чате."
        }
        StatusRow {
            objectName: "push-permission"
            appearance: view.appearance
            glyph: 0xe7f5
            good: view.model.permissionGood
            title: "Разрешение системы"
            subtitle: view.model.permissionSubtitle
        }
        TextButton {
            objectName: "push-system-settings"
            visible: view.model.showSystemSettings
            enabled: !view.model.busy
            appearance: view.appearance
            text: "Открыть настройки системы"
            onClicked: view.model.openSettings()
        }
        StatusRow {
            objectName: "push-server"
            appearance: view.appearance
            glyph: 0xe875
            good: view.model.serverGood
            title: view.model.serverTitle
            subtitle: view.model.serverSubtitle
        }
        StatusRow {
            objectName: "push-registration"
            appearance: view.appearance
            glyph: 0xe1b1
            good: view.model.registrationGood
            title: "Регистрация устройства"
            subtitle: view.model.registrationSubtitle
        }
        Label {
            objectName: "push-last-check"
            visible: view.model.lastCheck !== ""
            text: view.model.lastCheck
            color: view.appearance.muted
        }
        Label {
            objectName: "push-notice"
            visible: view.model.notice !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.model.notice
            color: view.appearance.error
        }
        Label {
            objectName: "push-enable-text"
            visible: view.model.showEnable
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.model.enableText
            color: view.appearance.onSurface
        }
        FilledButton {
            objectName: "push-enable"
            visible: view.model.showEnable
            enabled: view.model.canEnable
            appearance: view.appearance
            text: "Включить уведомления"
            onClicked: view.model.enable()
        }
        FilledButton {
            objectName: "push-test"
            visible: view.model.showTest
            enabled: !view.model.busy
            appearance: view.appearance
            leftPadding: 44
            rightPadding: 20
            implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
            text: view.model.testButton
            onClicked: view.model.test()
            Icon {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                glyph: 0xe163
                size: 18
                color: "white"
                iconFamily: view.appearance.iconFont
            }
        }
        Label {
            objectName: "push-test-status"
            visible: view.model.showTest
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.model.testStatusText
            color: view.appearance.muted
        }
        ProgressBar {
            objectName: "push-progress"
            visible: view.model.busy
            indeterminate: true
            Layout.fillWidth: true
        }
        Button {
            id: checkButton
            objectName: "push-check"
            visible: !view.model.busy
            text: "Проверить"
            onClicked: view.model.check()
            contentItem: Text {
                text: checkButton.text
                font.pixelSize: 15
                color: view.appearance.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitHeight: 44
                implicitWidth: 120
                radius: 14
                color: "transparent"
                border.width: 1
                border.color: view.appearance.divider
            }
        }
        TextButton {
            objectName: "push-disable"
            visible: view.model.showDisable
            enabled: !view.model.busy
            appearance: view.appearance
            text: "Выключить уведомления"
            onClicked: view.model.disable()
        }
    }
}
