// The server-switch and sign-out question, with the check box that also
// removes the VPN profile on the tunnel route.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Settings

Item {
    id: page
    property NavRoute route
    property RealmSwitchDialog model
    property AppAppearance appearance
    property Navigator navigator

    Dialog {
        id: dialog
        objectName: "switch-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 420, 420)
        modal: true
        title: page.model ? page.model.title : ""
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (page.model && page.model.shown) page.model.cancel()
        padding: 24
        topPadding: 8
        background: Rectangle {
            radius: 16
            color: page.appearance.sheet
            border.width: 1
            border.color: page.appearance.divider
        }
        contentItem: ColumnLayout {
            spacing: 16
            Label {
                objectName: "switch-text"
                Layout.fillWidth: true
                Layout.preferredWidth: dialog.availableWidth
                text: page.model ? page.model.text : ""
                wrapMode: Text.Wrap
            }
            CheckBox {
                objectName: "switch-remove-profile"
                visible: page.model && page.model.offersRemoval
                text: "Удалить профиль VPN с устройства"
                checked: page.model && page.model.removeProfile
                onToggled: page.model.removeProfile = checked
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                TextButton {
                    objectName: "switch-cancel"
                    appearance: page.appearance
                    text: "Отмена"
                    onClicked: page.model.cancel()
                }
                FilledButton {
                    objectName: "switch-confirm"
                    appearance: page.appearance
                    text: page.model ? page.model.confirmLabel : ""
                    onClicked: page.model.confirm()
                }
            }
        }
        Component.onCompleted: open()
    }
}
