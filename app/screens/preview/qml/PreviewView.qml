// The attachment preview page: an issue, a stage, a workbook, a document
// or the image viewer, as the controller's mode says.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Preview

Page {
    id: page
    objectName: "preview"
    property NavRoute route
    property PreviewPage model
    property AppAppearance appearance
    property Navigator navigator

    background: Rectangle { color: page.appearance.field }

    header: ToolBar {
        Material.background: page.appearance.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "close-preview"
                contentItem: Icon { glyph: 0xe5cd; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                Accessible.name: "Закрыть документ"
                ToolTip.visible: hovered
                ToolTip.text: "Закрыть документ"
                onClicked: page.model.leave()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "preview-title"
                    text: page.model.title
                    font.pixelSize: 16
                    font.bold: true
                    color: page.appearance.onSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "preview-subtitle"
                    visible: text.length > 0
                    text: page.model.subtitle
                    font.pixelSize: 12
                    color: page.appearance.muted
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (page.model.mode) {
            case PreviewPage.Mode.Issue: return issueView
            case PreviewPage.Mode.Stage: return stageView
            case PreviewPage.Mode.Workbook: return workbookView
            case PreviewPage.Mode.Document: return documentView
            }
            return viewerView
        }
    }

    Component {
        id: issueView
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 12
                Icon {
                    glyph: 0xe24d; size: 42; iconFamily: page.appearance.iconFont
                    color: page.appearance.muted
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    objectName: "preview-issue"
                    text: page.model.issue
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    Layout.fillWidth: true
                }
                RaisedButton {
                    objectName: "retry"
                    visible: page.model.retryable
                    text: "Повторить"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: page.model.retry()
                }
            }
        }
    }

    Component {
        id: stageView
        Item {
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                BusyIndicator { running: true; Layout.alignment: Qt.AlignHCenter }
                Label {
                    objectName: "preview-stage"
                    text: page.model.stage
                    font.pixelSize: 15
                    Layout.alignment: Qt.AlignHCenter
                }
                Button {
                    objectName: "cancel"
                    text: "Отмена"
                    flat: true
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: page.model.leave()
                }
            }
        }
    }

    Component {
        id: workbookView
        WorkbookView { model: page.model.workbook; appearance: page.appearance }
    }

    Component {
        id: documentView
        WordView { document: page.model.document; appearance: page.appearance }
    }

    Component {
        id: viewerView
        ColumnLayout {
            spacing: 0
            ZoomViewer {
                objectName: "viewer"
                controller: page.model
                paper: page.model.pageCount > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            Rectangle {
                color: page.appearance.sheet
                Layout.fillWidth: true
                implicitHeight: 52
                RowLayout {
                    anchors.centerIn: parent
                    spacing: 4
                    PageBar {
                        visible: page.model.pageCount > 0
                        controller: page.model
                        appearance: page.appearance
                    }
                    Item { visible: page.model.pageCount > 0; implicitWidth: 12 }
                    ToolButton {
                        objectName: "zoom-out"
                        contentItem: Icon { glyph: 0xe900; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                        Accessible.name: "Уменьшить"
                        ToolTip.visible: hovered
                        ToolTip.text: "Уменьшить"
                        onClicked: page.model.zoomOut()
                    }
                    ToolButton {
                        objectName: "zoom-fit"
                        contentItem: Icon { glyph: 0xe56b; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                        Accessible.name: "По размеру окна"
                        ToolTip.visible: hovered
                        ToolTip.text: "По размеру окна"
                        onClicked: page.model.fit()
                    }
                    ToolButton {
                        objectName: "zoom-in"
                        contentItem: Icon { glyph: 0xe8ff; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                        Accessible.name: "Увеличить"
                        ToolTip.visible: hovered
                        ToolTip.text: "Увеличить"
                        onClicked: page.model.zoomIn()
                    }
                }
            }
        }
    }
}
