// The demo mode's document page: a PDF page in a zoomable viewer with its
// page switch, or the docx as boxes of text.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Preview

Page {
    id: page
    objectName: "demo-document"
    property NavRoute route
    property DocumentPage model
    property AppAppearance appearance
    property Navigator navigator

    background: Rectangle { color: page.appearance.field }

    header: ToolBar {
        Material.background: page.appearance.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "close-document"
                contentItem: Icon { glyph: 0xe5cd; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                Accessible.name: "Закрыть документ"
                ToolTip.visible: hovered
                ToolTip.text: "Закрыть документ"
                onClicked: page.model.leave()
            }
            Label {
                text: page.model.title
                font.pixelSize: 16
                font.bold: true
                color: page.appearance.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (page.model.mode) {
            case DocumentPage.Mode.Failed: return failedView
            case DocumentPage.Mode.Loading: return loadingView
            case DocumentPage.Mode.Pdf: return pdfView
            }
            return rowsView
        }
    }

    Component {
        id: failedView
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                Label {
                    objectName: "document-failed"
                    text: "Не удалось открыть документ"
                    font.pixelSize: 15
                    Layout.alignment: Qt.AlignHCenter
                }
                RaisedButton {
                    objectName: "retry"
                    text: "Повторить"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: page.model.retry()
                }
            }
        }
    }

    Component {
        id: loadingView
        Item { BusyIndicator { anchors.centerIn: parent; running: true } }
    }

    Component {
        id: pdfView
        ColumnLayout {
            spacing: 0
            ZoomViewer {
                objectName: "viewer"
                controller: page.model
                paper: true
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            PageBar {
                controller: page.model
                appearance: page.appearance
                Layout.alignment: Qt.AlignHCenter
                Layout.margins: 6
            }
        }
    }

    Component {
        id: rowsView
        ListView {
            objectName: "document-rows"
            clip: true
            topMargin: 20
            bottomMargin: 20
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: page.model.rows
            header: Item {
                width: ListView.view.width
                height: note.implicitHeight + 12
                Label {
                    id: note
                    x: 20
                    text: "DOCX · Текст и таблицы"
                    color: page.appearance.muted
                    font.pixelSize: 13
                }
            }
            delegate: Rectangle {
                id: box
                required property int index
                required property var modelData
                x: 20
                width: ListView.view.width - 40
                height: texts.implicitHeight + 28
                radius: 10
                color: page.appearance.sheet
                RowLayout {
                    id: texts
                    x: 14; y: 14
                    width: parent.width - 28
                    spacing: 12
                    Repeater {
                        model: box.modelData
                        TextEdit {
                            required property string modelData
                            text: modelData
                            readOnly: true
                            selectByMouse: true
                            wrapMode: Text.Wrap
                            font.pixelSize: box.index === 0 ? 24 : 15
                            font.bold: box.index === 0
                            color: page.appearance.onSurface
                            textFormat: TextEdit.PlainText
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                        }
                    }
                }
            }
        }
    }
}
