// The workbook grid: row numbers, column letters, only the rows and
// columns in view; a sheet switcher below. Stored values only.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Preview

ColumnLayout {
    id: book
    objectName: "workbook"
    property WorkbookModel model
    property AppAppearance appearance
    spacing: 0

    Label {
        objectName: "workbook-note"
        text: "Сохранённые значения · Формулы не пересчитываются"
        font.pixelSize: 12
        color: book.appearance.muted
        leftPadding: 12
        topPadding: 8
        bottomPadding: 8
        Layout.fillWidth: true
    }

    Item {
        id: grid
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        readonly property real w: { book.model.selected; return book.model.columnWidth(grid.width) }
        readonly property var span: { book.model.selected; return book.model.visibleColumns(hscroll.contentX, grid.width) }

        Label {
            objectName: "empty-sheet"
            visible: book.model.empty
            anchors.centerIn: parent
            text: "Пустой лист"
            color: book.appearance.muted
        }

        Flickable {
            id: hscroll
            objectName: "grid-horizontal"
            visible: !book.model.empty
            anchors.fill: parent
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: 54 + grid.w * book.model.columns
            contentHeight: height
            ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AlwaysOn }

            Column {
                width: hscroll.contentWidth
                height: hscroll.height

                Item {
                    objectName: "grid-header"
                    width: parent.width
                    height: 36
                    Cell { x: 0; width: 54; header: true; text: "" }
                    Repeater {
                        model: grid.span[1] - grid.span[0]
                        Cell {
                            required property int index
                            readonly property int column: grid.span[0] + index
                            x: 54 + column * grid.w
                            width: grid.w
                            header: true
                            text: book.model.letters(column)
                        }
                    }
                }

                ListView {
                    id: rows
                    objectName: "grid-rows"
                    width: parent.width
                    height: parent.height - 36 - 12
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: book.model.rowCount
                    ScrollBar.vertical: ScrollBar {}
                    delegate: Item {
                        id: line
                        required property int index
                        width: rows.width
                        height: 44
                        Cell {
                            x: 0; width: 54; header: true
                            text: { book.model.selected; return String(book.model.rowNumber(line.index)) }
                        }
                        Repeater {
                            model: grid.span[1] - grid.span[0]
                            Cell {
                                required property int index
                                readonly property int column: grid.span[0] + index
                                objectName: "cell-" + book.model.address(line.index, column)
                                x: 54 + column * grid.w
                                width: grid.w
                                text: { book.model.selected; return book.model.cellText(line.index, column) }
                                onOpened: function() {
                                    cellDialog.title = book.model.address(line.index, column)
                                    cellDialog.body = text
                                    cellDialog.open()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        color: book.appearance.sheet
        Layout.fillWidth: true
        implicitHeight: 52
        ListView {
            objectName: "sheet-chips"
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            model: book.model.sheetNames
            delegate: Item {
                required property int index
                required property string modelData
                width: chip.implicitWidth
                height: ListView.view.height
                Chip {
                    id: chip
                    objectName: "sheet-" + parent.index
                    anchors.verticalCenter: parent.verticalCenter
                    appearance: book.appearance
                    text: parent.modelData
                    selected: book.model.selected === parent.index
                    onClicked: book.model.select(parent.index)
                }
            }
        }
    }

    Connections {
        target: book.model
        function onScrollHome() {
            hscroll.contentX = 0
            rows.positionViewAtBeginning()
        }
    }

    Dialog {
        id: cellDialog
        objectName: "cell-dialog"
        property string body
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(520, book.width - 48)
        modal: true
        background: Rectangle { color: book.appearance.sheet; radius: 12 }
        Flickable {
            anchors.fill: parent
            implicitHeight: Math.min(body.implicitHeight, 360)
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            TextEdit {
                id: body
                objectName: "cell-dialog-text"
                width: parent.width
                text: cellDialog.body
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: 15
                color: book.appearance.onSurface
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "cell-dialog-close"
                text: "Закрыть"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    component Cell: Rectangle {
        id: cell
        property bool header: false
        property string text
        signal opened()
        height: parent ? parent.height : 44
        color: header ? book.appearance.selected : book.appearance.sheet
        Text {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            text: cell.text
            font.pixelSize: 14
            font.bold: cell.header
            color: cell.header ? book.appearance.accent : book.appearance.onSurface
            horizontalAlignment: cell.header ? Text.AlignHCenter : Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Rectangle { anchors.right: parent.right; width: 1; height: parent.height; color: book.appearance.divider }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: book.appearance.divider }
        TapHandler {
            enabled: !cell.header && cell.text.length > 0
            onTapped: cell.opened()
        }
    }
}
