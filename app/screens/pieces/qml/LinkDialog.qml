// The link dialog of a formatted message: the full address, selectable, to
// be copied. Nothing here opens it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Pieces

Dialog {
    id: dialog
    property FormattedMessageController controller
    property AppAppearance appearance
    objectName: "link-dialog"
    title: "Ссылка"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 32 : 420)
    visible: controller ? controller.dialogOpen : false
    onClosed: if (controller) controller.closeLink()
    background: Rectangle {
        radius: 16
        color: dialog.appearance ? dialog.appearance.sheet : "white"
    }
    header: Label {
        text: dialog.title
        font.bold: true
        font.pixelSize: 19
        color: dialog.appearance ? dialog.appearance.onSurface : "#16233D"
        padding: 20
        bottomPadding: 8
    }
    contentItem: ScrollView {
        implicitWidth: dialog.availableWidth
        implicitHeight: Math.min(address.implicitHeight, 200)
        contentWidth: availableWidth
        clip: true
        TextEdit {
            id: address
            objectName: "link-address"
            width: dialog.availableWidth
            text: dialog.controller ? dialog.controller.dialogLink : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            textFormat: TextEdit.PlainText
            color: dialog.appearance ? dialog.appearance.onSurface : "#16233D"
            font.pixelSize: 15
        }
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        TextButton {
            objectName: "link-close"
            appearance: dialog.appearance
            text: "Закрыть"
            onClicked: dialog.controller.closeLink()
        }
        FilledButton {
            objectName: "link-copy"
            appearance: dialog.appearance
            text: "Копировать"
            Layout.rightMargin: 16
            Layout.bottomMargin: 12
            onClicked: dialog.controller.copyLink()
        }
    }
}
