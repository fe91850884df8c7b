// A word-processing document as a list of blocks: headings, paragraphs,
// table rows and pictures, built while scrolling.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Preview

ListView {
    id: list
    objectName: "document"
    property WordModel document
    model: document
    property AppAppearance appearance
    readonly property real column: Math.min(840, width - 32)
    clip: true
    topMargin: 16
    bottomMargin: 16
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    header: Item {
        width: list.width
        height: note.implicitHeight + 14
        Label {
            id: note
            objectName: "document-note"
            x: (list.width - list.column) / 2
            width: list.column
            text: list.document ? list.document.note : ""
            font.pixelSize: 13
            color: list.appearance.muted
            wrapMode: Text.Wrap
        }
    }

    delegate: Item {
        id: block
        required property int index
        required property string kind
        required property string html
        required property var cells
        required property var image
        width: list.width
        height: frame.height

        Rectangle {
            id: frame
            x: (list.width - list.column) / 2
            width: list.column
            height: content.height + (block.kind === "row" ? 0 : 20)
            color: list.appearance.sheet
            Loader {
                id: content
                x: 18
                y: block.kind === "row" ? 0 : 10
                width: parent.width - 36
                sourceComponent: block.kind === "image" ? picture : block.kind === "row" ? row : paragraph
            }
        }

        Component {
            id: picture
            Item {
                width: content.width
                height: thumb.height
                ThumbnailView {
                    id: thumb
                    appearance: list.appearance
                    width: Math.min(460, parent.width)
                    height: implicitHeight
                    anchors.horizontalCenter: parent.horizontalCenter
                    bytes: block.image
                }
            }
        }
        Component {
            id: paragraph
            TextEdit {
                width: content.width
                // Rich text only for the line height; the model escapes the block's text.
                textFormat: TextEdit.RichText
                text: "<div style=\"line-height:140%\">" + block.html + "</div>"
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                font.pixelSize: block.kind === "heading" ? 22 : 16
                font.bold: block.kind === "heading"
                color: list.appearance.onSurface
            }
        }
        Component {
            id: row
            Row {
                id: cellsRow
                width: content.width
                property real tallest: 0
                Repeater {
                    model: block.cells
                    Rectangle {
                        required property string modelData
                        width: content.width / block.cells.length
                        height: Math.max(cellsRow.tallest, cellText.implicitHeight + 16)
                        color: "transparent"
                        border.width: 1
                        border.color: list.appearance.divider
                        TextEdit {
                            id: cellText
                            x: 8; y: 8
                            width: parent.width - 16
                            text: parent.modelData
                            readOnly: true
                            selectByMouse: true
                            wrapMode: Text.Wrap
                            font.pixelSize: 16
                            color: list.appearance.onSurface
                            textFormat: TextEdit.PlainText
                            onImplicitHeightChanged: cellsRow.tallest = Math.max(cellsRow.tallest, implicitHeight + 16)
                        }
                    }
                }
            }
        }
    }
}
