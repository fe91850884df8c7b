// The desktop page: a list at most 580 px wide at the top centre; switches
// and buttons are disabled while a settings action runs.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Settings

Flickable {
    id: view
    property DesktopPage model
    property AppAppearance appearance
    contentWidth: width
    contentHeight: column.implicitHeight + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    component SwitchRow: RowLayout {
        id: switchRow
        property string title
        property string subtitle
        property alias checked: toggle.checked
        property alias switchName: toggle.objectName
        signal toggled(bool value)
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: switchRow.title; font.pixelSize: 15; color: view.appearance.onSurface; Layout.fillWidth: true; wrapMode: Text.Wrap }
            Label {
                objectName: toggle.objectName + "-subtitle"
                text: switchRow.subtitle
                font.pixelSize: 13
                color: view.appearance.muted
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
        Switch {
            id: toggle
            // The handle's shadow is a layer effect, which the software renderer does not draw
            // (nor the handle with it).
            indicator.Material.elevation: GraphicsInfo.api === GraphicsInfo.Software ? 0 : 1
            enabled: view.model.actionsEnabled
            onToggled: switchRow.toggled(checked)
        }
    }

    ColumnLayout {
        id: column
        width: Math.min(view.width - 32, 580)
        x: (view.width - width) / 2
        y: 16
        spacing: 12

        Label { text: "На этом компьютере"; font.pixelSize: 17; font.bold: true; color: view.appearance.onSurface }
        SwitchRow {
            switchName: "desktop-enabled"
            title: "Уведомления Windows"
            subtitle: "Личные сообщения, прямые упоминания и каналы с включёнными оповещениями. На экране появится «Pellix · Новое сообщение» без имени и текста."
            checked: view.model.enabled
            onToggled: (value) => view.model.setEnabled(value)
        }
        Label {
            objectName: "desktop-blocked"
            visible: view.model.showBlocked
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Разрешите уведомления Pellix в параметрах Windows."
            color: view.appearance.onSurface
        }
        RowLayout {
            visible: view.model.showTest
            spacing: 8
            FilledButton {
                objectName: "desktop-test"
                enabled: view.model.canTest
                appearance: view.appearance
                leftPadding: 44
                rightPadding: 20
                implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
                text: "Показать тест"
                onClicked: view.model.test()
                Icon {
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: 0xe7f4
                    size: 18
                    color: "white"
                    iconFamily: view.appearance.iconFont
                }
            }
            TextButton {
                objectName: "desktop-settings"
                enabled: view.model.actionsEnabled
                appearance: view.appearance
                text: "Настройки Windows"
                onClicked: view.model.openSettings()
            }
        }
        Label {
            objectName: "desktop-test-status"
            visible: view.model.testStatusText !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.model.testStatusText
            color: view.appearance.onSurface
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: view.appearance.divider }
        Label { text: "Работа в фоне"; font.pixelSize: 17; font.bold: true; color: view.appearance.onSurface }
        SwitchRow {
            switchName: "desktop-startup"
            title: "Запускать при входе в Windows"
            subtitle: view.model.startupSubtitle
            checked: view.model.startup
            onToggled: (value) => view.model.setStartup(value)
        }
        Label {
            objectName: "desktop-tray"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.model.trayText
            color: view.appearance.muted
        }
        Label {
            objectName: "desktop-error"
            visible: view.model.error !== ""
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: view.model.error
            color: view.appearance.error
        }
    }
}
