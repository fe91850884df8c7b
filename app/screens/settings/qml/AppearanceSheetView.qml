// The appearance sheet: a modal bottom sheet over the page below, with a
// live preview, four sections of tiles and the apply button. The controller
// holds the look being edited and every rule; this view lays it out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Settings

Item {
    id: page
    property NavRoute route
    property AppearanceSheet model
    property AppAppearance appearance
    property Navigator navigator

    Popup {
        id: sheet
        objectName: "appearance-sheet"
        parent: Overlay.overlay
        modal: true
        x: 0
        width: parent ? parent.width : 400
        height: Math.min(parent ? parent.height * 0.92 : 700, body.implicitHeight + 24)
        y: (parent ? parent.height : 700) - height
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (page.model && page.model.shown) page.model.dismiss()
        background: Rectangle { color: page.model.sheetColor; radius: 20 }
        Component.onCompleted: open()

        // Layout input: the height the sheet may use (the text scale comes
        // from the system's font).
        Binding { target: page.model; property: "availableHeight"; value: sheet.parent ? sheet.parent.height : 800 }

        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            Loader { Layout.fillWidth: true; active: page.model.pinned; visible: active; sourceComponent: headerAndPreview }

            Flickable {
                objectName: "appearance-scroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: controls.implicitHeight
                contentWidth: width
                contentHeight: controls.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                ColumnLayout {
                    id: controls
                    width: parent.width
                    spacing: 14
                    Loader { Layout.fillWidth: true; active: !page.model.pinned; visible: active; sourceComponent: headerAndPreview }
                    Repeater {
                        model: page.model.sections
                        ColumnLayout {
                            id: section
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Label {
                                text: section.modelData.title
                                font.pixelSize: 15
                                font.bold: true
                                color: page.appearance.onSurface
                            }
                            GridLayout {
                                objectName: "section-" + section.modelData.kind
                                Layout.fillWidth: true
                                columns: section.modelData.columns
                                columnSpacing: 8
                                rowSpacing: 8
                                Repeater {
                                    model: section.modelData.tiles
                                    AbstractButton {
                                        id: tile
                                        required property var modelData
                                        objectName: section.modelData.kind + "-" + modelData.value
                                        Layout.fillWidth: true
                                        Layout.preferredWidth: 1
                                        implicitHeight: column.implicitHeight
                                        Accessible.role: Accessible.Button
                                        Accessible.name: modelData.label !== "" ? modelData.label : modelData.text
                                        Accessible.checked: modelData.selected
                                        onClicked: page.model.chooseTile(section.modelData.kind, modelData.value)
                                        ColumnLayout {
                                            id: column
                                            width: parent.width
                                            spacing: 4
                                            Item {
                                                Layout.fillWidth: true
                                                Layout.preferredHeight: tile.modelData.round ? 40 : 48
                                                Rectangle {
                                                    id: frame
                                                    anchors.centerIn: parent
                                                    width: tile.modelData.round ? 40 : parent.width
                                                    height: parent.height
                                                    radius: tile.modelData.round ? 20 : 12
                                                    clip: true
                                                    color: section.modelData.kind === "accent" ? tile.modelData.color
                                                         : section.modelData.kind === "size" ? tile.modelData.fill
                                                         : page.appearance.field
                                                    Wallpaper {
                                                        visible: section.modelData.kind === "wallpaper"
                                                        anchors.fill: parent
                                                        anchors.margins: 1
                                                        radius: 11
                                                        kind: visible ? tile.modelData.kind : 0
                                                        accent: visible ? tile.modelData.accent : 0
                                                        dark: page.model.dark
                                                        iconFamily: page.appearance.iconFont
                                                    }
                                                    BubbleBox {
                                                        visible: section.modelData.kind === "shape"
                                                        anchors.centerIn: parent
                                                        width: 46
                                                        height: 24
                                                        fill: visible ? tile.modelData.fill : "transparent"
                                                        topLeft: visible ? tile.modelData.corners.topLeft / 2 : 0
                                                        topRight: visible ? tile.modelData.corners.topRight / 2 : 0
                                                        bottomRight: visible ? tile.modelData.corners.bottomRight / 2 : 0
                                                        bottomLeft: visible ? tile.modelData.corners.bottomLeft / 2 : 0
                                                    }
                                                    Text {
                                                        visible: section.modelData.kind === "size"
                                                        anchors.centerIn: parent
                                                        text: visible ? tile.modelData.text : ""
                                                        font.pixelSize: visible ? tile.modelData.value : 13
                                                        color: page.appearance.onSurface
                                                    }
                                                    Rectangle {
                                                        anchors.fill: parent
                                                        color: "transparent"
                                                        radius: parent.radius
                                                        border.width: tile.modelData.selected ? 2 : 1
                                                        border.color: tile.modelData.border
                                                    }
                                                    Icon {
                                                        objectName: tile.objectName + "-check"
                                                        visible: tile.modelData.check === "white"
                                                        anchors.centerIn: parent
                                                        glyph: 0xe5ca
                                                        size: 20
                                                        color: "white"
                                                        iconFamily: page.appearance.iconFont
                                                    }
                                                    Rectangle {
                                                        objectName: tile.objectName + "-badge"
                                                        visible: tile.modelData.check === "badge"
                                                        anchors.centerIn: parent
                                                        width: 20; height: 20; radius: 10
                                                        color: page.model.accentColor
                                                        Icon {
                                                            anchors.centerIn: parent
                                                            glyph: 0xe5ca
                                                            size: 14
                                                            color: page.model.sheetColor
                                                            iconFamily: page.appearance.iconFont
                                                        }
                                                    }
                                                }
                                            }
                                            Label {
                                                visible: tile.modelData.label !== ""
                                                Layout.fillWidth: true
                                                horizontalAlignment: Text.AlignHCenter
                                                text: tile.modelData.label
                                                elide: Text.ElideRight
                                                font.pixelSize: 12
                                                font.bold: tile.modelData.selected
                                                color: tile.modelData.selected ? page.model.accentColor : page.model.mutedColor
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Button {
                id: apply
                objectName: "apply-look"
                Layout.fillWidth: true
                implicitHeight: 48
                text: "Применить ко всем чатам"
                onClicked: page.model.apply()
                contentItem: Text {
                    text: apply.text
                    color: "white"
                    font.pixelSize: 16
                    font.bold: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle { radius: 14; color: page.model.buttonColor }
            }
        }
    }

    Component {
        id: headerAndPreview
        ColumnLayout {
            spacing: 10
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: "Оформление чата"
                    font.pixelSize: 20
                    font.bold: true
                    Layout.fillWidth: true
                    color: page.appearance.onSurface
                }
                ToolButton {
                    objectName: "reset-look"
                    ToolTip.text: "Сбросить оформление"
                    ToolTip.visible: hovered
                    contentItem: Icon { glyph: 0xf053; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                    onClicked: page.model.reset()
                }
                ToolButton {
                    objectName: "close-look"
                    ToolTip.text: "Закрыть"
                    ToolTip.visible: hovered
                    contentItem: Icon { glyph: 0xe5cd; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                    onClicked: page.model.dismiss()
                }
            }
            Wallpaper {
                objectName: "look-preview"
                Layout.fillWidth: true
                Layout.preferredHeight: previewColumn.implicitHeight + 28
                radius: 16
                kind: page.model.wallpaper
                accent: page.model.accent
                dark: page.model.dark
                iconFamily: page.appearance.iconFont
                ColumnLayout {
                    id: previewColumn
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: other.height
                        BubbleBox {
                            id: other
                            width: Math.min(parent.width * 0.8, otherText.implicitWidth + 28)
                            height: otherText.implicitHeight + 20
                            decoration: page.model.otherBubble
                            ColumnLayout {
                                id: otherText
                                x: 14; y: 10
                                spacing: 2
                                Text {
                                    text: page.model.sender
                                    font.bold: true
                                    font.pixelSize: page.model.textSize - 1
                                    color: page.model.accentColor
                                }
                                Text {
                                    text: "Встретимся в три?"
                                    font.pixelSize: page.model.textSize
                                    lineHeight: 1.35
                                    color: page.appearance.onSurface
                                }
                            }
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: own.height
                        BubbleBox {
                            id: own
                            anchors.right: parent.right
                            width: ownText.implicitWidth + 28
                            height: ownText.implicitHeight + 20
                            decoration: page.model.ownBubble
                            Text {
                                id: ownText
                                x: 14; y: 10
                                text: "Да, до встречи!"
                                font.pixelSize: page.model.textSize
                                lineHeight: 1.35
                                color: page.appearance.onSurface
                            }
                        }
                    }
                }
            }
        }
    }
}
