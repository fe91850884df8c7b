// The favorites tab. Properties: `pane` (the FavoritesPane controller),
// `appearance`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Pieces

Item {
    id: root
    property FavoritesPane pane
    property AppAppearance appearance
    readonly property color accent: appearance ? appearance.accent : "#2759DE"
    readonly property color muted: appearance ? appearance.muted : "#566887"
    readonly property color ink: appearance ? appearance.onSurface : "#16233D"
    objectName: "favorites-pane"

    Column {
        objectName: "favorites-empty"
        visible: root.pane.empty
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 12
        Rectangle {
            width: 72; height: 72; radius: 36
            anchors.horizontalCenter: parent.horizontalCenter
            color: root.appearance ? root.appearance.field : "#F3F6FB"
            Icon { anchors.centerIn: parent; glyph: Faces.glyph("star"); size: 36; color: root.accent }
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Здесь пока нет сообщений"
            font.bold: true
            font.pixelSize: 17
            color: root.ink
        }
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Нажмите «…» у сообщения и выберите «Добавить в избранное»."
            color: root.muted
        }
    }

    ListView {
        id: list
        objectName: "favorites-list"
        visible: !root.pane.empty
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        model: root.pane.rows
        contentY: 0
        Component.onCompleted: contentY = root.pane.scrollPosition
        onContentYChanged: if (visible) root.pane.scrollPosition = contentY
        delegate: ItemDelegate {
            id: row
            objectName: "favorite-" + modelData.id
            width: ListView.view.width
            onClicked: root.pane.open(modelData.id)
            background: Rectangle {
                radius: 12
                color: modelData.selected ? (root.appearance ? root.appearance.selected : "#EAF0FF") : "transparent"
            }
            contentItem: RowLayout {
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: modelData.heading
                        color: root.accent
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            Layout.fillWidth: true
                            text: modelData.author
                            font.bold: true
                            color: root.ink
                            elide: Text.ElideRight
                        }
                        Label { text: modelData.time; font.pixelSize: 12; color: root.muted }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: modelData.text
                        color: root.muted
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                }
                ToolButton {
                    objectName: "unstar-" + modelData.id
                    enabled: !modelData.busy
                    contentItem: Icon { glyph: Faces.glyph("star"); size: 22; color: "#E9A12A" }
                    ToolTip.visible: hovered
                    ToolTip.text: "Убрать из избранного"
                    onClicked: root.pane.unstar(modelData.id)
                }
            }
        }
        footer: Item {
            width: ListView.view ? ListView.view.width : 0
            height: root.pane.footer.length > 0 ? 48 : 0
            ProgressBar {
                objectName: "favorites-loading"
                visible: root.pane.footer === "loading"
                indeterminate: true
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                implicitHeight: 2
            }
            IconTextButton {
                objectName: "favorites-retry"
                glyph: 0xe5d5  // refresh
                visible: root.pane.footer === "retry"
                anchors.centerIn: parent
                appearance: root.appearance
                text: "Не удалось загрузить · Повторить"
                onClicked: root.pane.retry()
            }
        }
    }
    ScrollWatch { list: list; scroll: root.pane.paging }
}
