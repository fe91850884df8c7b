// A message's formatted text inside a bubble. Properties: `content` (a
// ContentValue from C++), `base` (the realm origin), `fontSize` (13, 15, 17
// or 19), `dark`, `clipboard`, `appearance`, `textColor`. The text is
// selectable across paragraphs; links open the link dialog only. Call
// `redraw()` after the surface behind the text repainted, so its struck-through
// and underline strokes stay drawn.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pellix.Screens
import Pellix.Pieces

Item {
    id: root
    property var content
    property url base
    property real fontSize: 15
    property bool dark: appearance ? appearance.dark : false
    property Clipboard clipboard
    property AppAppearance appearance
    property color textColor: appearance ? appearance.onSurface : "#16233D"
    readonly property alias controller: controller
    readonly property bool hasSelection: text.selectedText.length > 0
    implicitWidth: text.implicitWidth
    implicitHeight: text.implicitHeight

    function redraw() { controller.redraw() }

    FormattedMessageController {
        id: controller
        content: root.content
        base: root.base
        fontSize: root.fontSize
        dark: root.dark
        clipboard: root.clipboard
    }

    // Bars and tints behind the quoted and code paragraphs, placed from the
    // text's own layout.
    Repeater {
        model: controller.decorations
        delegate: Item {
            readonly property var d: modelData
            // Re-read whenever the layout changes.
            readonly property rect first: text.contentHeight >= 0 && text.width >= 0 ? text.positionToRectangle(d.start) : Qt.rect(0, 0, 0, 0)
            readonly property rect last: text.contentHeight >= 0 && text.width >= 0 ? text.positionToRectangle(d.end) : Qt.rect(0, 0, 0, 0)
            x: d.x
            y: first.y - d.padTop
            width: root.width - d.x
            height: last.y + last.height + d.padBottom - y
            Rectangle {
                anchors.fill: parent
                color: d.background
                radius: d.radius
            }
            Rectangle {
                width: 3
                height: parent.height
                color: d.bar
            }
        }
    }

    TextEdit {
        id: text
        objectName: "message-text"
        width: root.width
        readOnly: true
        selectByMouse: true
        persistentSelection: true
        textFormat: TextEdit.RichText
        wrapMode: TextEdit.Wrap
        color: root.textColor
        selectionColor: root.appearance ? root.appearance.accent : "#2759DE"
        Component.onCompleted: controller.attach(textDocument)
        onLinkActivated: (link) => controller.inspect(link)
        HoverHandler { cursorShape: text.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor }
        // The copy menu only for a selection; any other secondary click is
        // the bubble's (its message menu), so one click opens one menu.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => { if (root.hasSelection) menu.popup() }
        }
    }

    Menu {
        id: menu
        objectName: "message-text-menu"
        // The sheet's shadow is a layer effect, which the software renderer does not draw (nor
        // the sheet with it).
        Material.elevation: root.GraphicsInfo.api === GraphicsInfo.Software ? 0 : 8
        MenuItem {
            objectName: "text-copy"
            text: "Копировать"
            enabled: text.selectedText.length > 0
            onTriggered: text.copy()
        }
        MenuItem {
            objectName: "text-select-all"
            text: "Выделить всё"
            onTriggered: text.selectAll()
        }
    }

    LinkDialog {
        controller: controller
        appearance: root.appearance
    }
}
