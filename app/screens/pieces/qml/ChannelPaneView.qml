// The channels tab. Properties: `pane` (the ChannelPane controller),
// `appearance`. Everything shown comes from the controller.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Pieces

Item {
    id: root
    property ChannelPane pane
    property AppAppearance appearance
    readonly property color accent: appearance ? appearance.accent : "#2759DE"
    readonly property color muted: appearance ? appearance.muted : "#566887"
    readonly property color ink: appearance ? appearance.onSurface : "#16233D"
    objectName: "channel-pane"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            visible: root.pane.inChannel
            Layout.fillWidth: true
            ToolButton {
                objectName: "channels-back"
                contentItem: Icon { glyph: Faces.glyph("back"); size: 22; color: root.ink }
                ToolTip.visible: hovered
                ToolTip.text: "Все каналы"
                onClicked: root.pane.back()
            }
            Label {
                objectName: "channel-title"
                Layout.fillWidth: true
                text: root.pane.title
                font.bold: true
                font.pixelSize: 17
                color: root.ink
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            Label {
                objectName: "topic-count"
                visible: text.length > 0
                text: root.pane.topicCount
                color: root.muted
            }
        }

        SearchField {
            objectName: "channel-search"
            Layout.fillWidth: true
            appearance: root.appearance
            placeholderText: root.pane.hint
            text: root.pane.search
            onEdited: (value) => root.pane.search = value
        }

        ProgressBar {
            objectName: "channels-progress"
            visible: root.pane.loading
            indeterminate: true
            Layout.fillWidth: true
            implicitHeight: 2
        }

        IconTextButton {
            objectName: "channels-retry"
            visible: root.pane.retryText.length > 0
            appearance: root.appearance
            glyph: 0xe5d5  // refresh
            text: root.pane.retryText
            onClicked: root.pane.retry()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            ListView {
                id: list
                objectName: "channels-list"
                anchors.fill: parent
                clip: true
                model: root.pane.rows
                property string shownKey: root.pane.listKey
                Connections {
                    target: root.pane
                    function onRowsChanged() {
                        if (list.shownKey === root.pane.listKey) return
                        root.pane.saveScroll(list.shownKey, list.contentY)
                        list.shownKey = root.pane.listKey
                        Qt.callLater(() => list.contentY = root.pane.scrollFor(list.shownKey))
                    }
                }
                delegate: Loader {
                    width: ListView.view.width
                    property var row: modelData
                    sourceComponent: row.kind === "heading" ? heading : (row.kind === "channel" ? channelRow : topicRow)
                }
            }
            Label {
                objectName: "channels-empty"
                anchors.centerIn: parent
                visible: text.length > 0
                text: root.pane.emptyText
                color: root.muted
            }
        }
    }

    Component {
        id: heading
        Label {
            text: row.label
            color: root.muted
            font.pixelSize: 13
            font.bold: true
            topPadding: 12
            bottomPadding: 4
            leftPadding: 8
        }
    }
    Component {
        id: channelRow
        ItemDelegate {
            objectName: row.key
            height: 44
            onClicked: root.pane.openChannel(row.id)
            contentItem: RowLayout {
                spacing: 10
                Icon { glyph: row.glyph; size: 20; color: root.accent }
                Label {
                    Layout.fillWidth: true
                    text: row.label
                    font.weight: Font.DemiBold
                    font.pixelSize: 15
                    color: root.ink
                    elide: Text.ElideRight
                }
                Icon { glyph: row.trailing; size: 18; color: root.muted }
            }
        }
    }
    Component {
        id: topicRow
        ItemDelegate {
            objectName: row.key
            height: 44
            onClicked: root.pane.openTopic(row.index)
            background: Rectangle {
                radius: 10
                color: row.selected ? (root.appearance ? root.appearance.selected : "#EAF0FF") : "transparent"
            }
            contentItem: RowLayout {
                spacing: 10
                Icon { glyph: row.glyph; size: 20; color: root.accent }
                Label {
                    Layout.fillWidth: true
                    text: row.label
                    font.italic: row.italic
                    font.pixelSize: 15
                    color: root.ink
                    elide: Text.ElideRight
                }
            }
        }
    }
}
