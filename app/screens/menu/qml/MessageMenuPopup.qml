// The popup menu of one message: the quick-reaction row and the action
// lines that the controller lists; closing with a value runs the action.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Popup {
    id: root
    property var menu                      // MessageMenu
    property var messageId: 0
    property bool dark: false
    property color sheetTone: dark ? "#2b2d31" : "#ffffff"
    property color selectedTone: dark ? "#3a4a63" : "#dbe7ff"
    property color textColor: dark ? "#e8e8e8" : "#1b1b1b"
    property color mutedColor: dark ? "#9a9da3" : "#6b6f76"
    property color dividerColor: dark ? "#3d4046" : "#e3e4e8"
    readonly property color dangerColor: dark ? "#EF9A9A" : "#D32F2F"
    property var lines: []
    property string chosen: ""

    parent: Overlay.overlay
    modal: true
    // Takes the keyboard while open: Esc closes the menu, nothing below.
    focus: true
    padding: 6
    // As wide as the longest line, never wider than the window less margins.
    width: Math.max(0, Math.min(Math.max(260, fit), parent ? parent.width - 24 : 344))
    property real fit: 0
    onLinesChanged: fit = fitWidth(lines)
    // The height is known from the lines before they are laid out, so the
    // menu is placed by its real size; a menu taller than the window scrolls.
    property real natural: 0
    readonly property real room: parent ? parent.height - 24 : 480
    height: Math.min(natural, room)
    // Never outside the window, whatever the point asked for.
    margins: 12
    background: Rectangle { radius: 18; color: root.sheetTone }

    TextMetrics { id: lineMetrics; font.pixelSize: 14 }
    TextMetrics { id: iconMetrics; font.family: "Material Icons"; font.pixelSize: 20 }
    readonly property int linePadding: 16

    function fitHeight(list) {
        var h = 0
        for (var i = 0; i < list.length; ++i)
            h += list[i].kind === "quick" ? 50 : list[i].kind === "divider" ? 9 : 42
        return h + 2 * padding
    }
    function fitWidth(list) {
        var widest = 0
        for (var i = 0; i < list.length; ++i) {
            var line = list[i]
            var w = 0
            if (line.kind === "quick") {
                w = line.cells ? line.cells.length * 52 : 0
            } else if (line.kind !== "divider") {
                lineMetrics.text = line.text || ""
                iconMetrics.text = line.icon || ""
                w = Math.ceil(lineMetrics.advanceWidth + iconMetrics.advanceWidth) + 12
                    + 2 * linePadding + 2
            }
            widest = Math.max(widest, w)
        }
        return widest + 2 * padding
    }

    // At the pointer when given, else below the pressed element's centre.
    function openFor(id, item, point) {
        messageId = id
        // One menu at a time: a menu already open is closed with nothing.
        chosen = ""
        if (opened) close()
        lines = menu ? menu.menuFor(id) : []
        natural = fitHeight(lines)
        var overlay = Overlay.overlay
        var at = point !== undefined && point !== null
                ? overlay.mapFromGlobal(point.x, point.y)
                : item.mapToItem(overlay, item.width / 2, item.height)
        // The same 12-pixel margins that bound the width.
        x = Math.max(Math.min(12, (overlay.width - width) / 2), Math.min(at.x - width / 2, overlay.width - width - 12))
        y = Math.max(12, Math.min(at.y, overlay.height - height - 12))
        open()
    }
    function pick(value) {
        chosen = value
        close()
    }
    onClosed: if (chosen !== "" && menu) menu.choose(messageId, chosen)

    contentItem: Flickable {
        id: lineView
        objectName: "message-menu-lines"
        readonly property bool overflows: contentHeight > height + 0.5
        clip: true
        contentWidth: width
        contentHeight: lineColumn.height
        boundsBehavior: Flickable.StopAtBounds
        interactive: overflows
        ScrollBar.vertical: ScrollBar { visible: lineView.overflows; policy: ScrollBar.AlwaysOn }
        Column {
            id: lineColumn
            width: parent.width
            Repeater {
                model: root.lines
                delegate: Loader {
                    width: parent ? parent.width : 0
                    required property var modelData
                    sourceComponent: modelData.kind === "quick" ? quickRow
                                   : modelData.kind === "divider" ? dividerLine : actionLine
                    property var line: modelData
                }
            }
        }
    }

    Component {
        id: dividerLine
        Item {
            height: 9
            Rectangle { anchors.centerIn: parent; width: parent.width; height: 1; color: root.dividerColor }
        }
    }

    Component {
        id: quickRow
        Row {
            id: row
            property var line: parent ? parent.line : null
            height: 50
            spacing: 2
            Repeater {
                model: row.line ? row.line.cells : []
                delegate: ItemDelegate {
                    required property var modelData
                    objectName: "quick-" + modelData.glyph
                    width: 50
                    height: 50
                    background: Rectangle {
                        radius: 25
                        color: modelData.selected ? root.selectedTone : "transparent"
                    }
                    contentItem: Text {
                        text: modelData.glyph
                        font.pixelSize: 23
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: root.pick(modelData.glyph)
                }
            }
        }
    }

    Component {
        id: actionLine
        ItemDelegate {
            property var line: parent ? parent.line : ({})
            objectName: "menu-" + line.value
            height: 42
            leftPadding: root.linePadding
            rightPadding: root.linePadding
            contentItem: RowLayout {
                spacing: 12
                Text {
                    text: line.icon || ""
                    font.family: "Material Icons"
                    font.pixelSize: 20
                    color: line.danger ? root.dangerColor : root.mutedColor
                }
                Text {
                    Layout.fillWidth: true
                    text: line.text || ""
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    color: line.danger ? root.dangerColor : root.textColor
                }
            }
            onClicked: root.pick(line.value)
        }
    }
}
