// "Назад", "n / count", "Далее": the page switch of a PDF.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

RowLayout {
    id: bar
    property QtObject controller
    property AppAppearance appearance
    spacing: 4

    ToolButton {
        objectName: "page-back"
        enabled: bar.controller.canBack
        contentItem: Icon {
            glyph: 0xe5cb; iconFamily: bar.appearance.iconFont; size: 24
            color: bar.appearance.onSurface; opacity: parent.enabled ? 1 : 0.38
        }
        Accessible.name: "Назад"
        ToolTip.visible: hovered
        ToolTip.text: "Назад"
        onClicked: bar.controller.previous()
    }
    Label {
        objectName: "page-text"
        text: bar.controller.pageText
        font.pixelSize: 14
    }
    ToolButton {
        objectName: "page-next"
        enabled: bar.controller.canNext
        contentItem: Icon {
            glyph: 0xe5cc; iconFamily: bar.appearance.iconFont; size: 24
            color: bar.appearance.onSurface; opacity: parent.enabled ? 1 : 0.38
        }
        Accessible.name: "Далее"
        ToolTip.visible: hovered
        ToolTip.text: "Далее"
        onClicked: bar.controller.next()
    }
}
