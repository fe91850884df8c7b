// The privacy page: the asset's blocks in one selectable column.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens

Page {
    id: page
    objectName: "privacy-page"
    property NavRoute route
    property RouteModel model
    property AppAppearance appearance
    property Navigator navigator

    PrivacyText { id: policy }

    background: Rectangle { color: page.appearance.surface }

    header: ToolBar {
        Material.background: page.appearance.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "privacy-back"
                contentItem: Icon { glyph: 0xe5c4; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                onClicked: page.model.leave()
            }
            Label { text: "Конфиденциальность"; color: page.appearance.onSurface; font.pixelSize: 18; font.bold: true; Layout.fillWidth: true }
        }
    }

    BusyIndicator {
        objectName: "privacy-loading"
        anchors.centerIn: parent
        visible: policy.loading
        running: visible
    }
    Label {
        objectName: "privacy-failed"
        anchors.centerIn: parent
        visible: policy.failed
        text: "Не удалось открыть текст политики."
    }

    Flickable {
        id: scroller
        objectName: "privacy-text"
        anchors.fill: parent
        visible: !policy.loading && !policy.failed
        contentWidth: width
        contentHeight: text.implicitHeight + 8 + 36
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        // One selectable text, so the user can select and copy across blocks.
        TextEdit {
            id: text
            width: Math.min(680, scroller.width - 44)
            x: (scroller.width - width) / 2
            y: 8
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.RichText
            color: page.appearance.onSurface
            selectionColor: page.appearance.selected
            selectedTextColor: page.appearance.onSurface
            text: {
                let html = ""
                for (const b of policy.blocks) {
                    if (b.kind === "title")
                        html += "<h1 style='font-size:24px; font-weight:bold; margin-top:16px; margin-bottom:10px'>" + b.html + "</h1>"
                    else if (b.kind === "heading")
                        html += "<h2 style='font-size:18px; font-weight:bold; margin-top:16px; margin-bottom:10px'>" + b.html + "</h2>"
                    else
                        html += "<p style='font-size:15px; line-height:148%; margin-top:0px; margin-bottom:10px'>" + b.html + "</p>"
                }
                return html
            }
        }
    }
}
