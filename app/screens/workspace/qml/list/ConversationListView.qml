// The conversation list: search field, filter chips (chats tab), and the
// rows, the channel groups (demo channels tab) or the empty text, with the
// paging footer while older messages exist.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Workspace

Item {
    id: view
    property ConversationList list
    property AppAppearance appearance
    property int tab: 0
    property QtObject book                 // the avatar book (live data), for 1:1 photos
    readonly property string icons: appearance ? appearance.iconFont : ""

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TextField {
            id: search
            objectName: "search"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            placeholderText: view.list.searchHint
            leftPadding: 40
            rightPadding: clear.visible ? 40 : 12
            text: view.list.search
            onTextEdited: view.list.setSearch(text)
            background: Rectangle { radius: 12; color: view.appearance.field }
            Icon {
                glyph: 0xe8b6
                iconFamily: view.icons
                color: view.appearance.muted
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
            }
            ToolButton {
                id: clear
                objectName: "search-clear"
                visible: search.text.length > 0
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                ToolTip.text: "Очистить поиск"
                ToolTip.visible: hovered
                contentItem: Icon { glyph: 0xe5cd; iconFamily: view.icons; color: view.appearance.muted }
                onClicked: view.list.clearSearch()
            }
        }
        Flow {
            objectName: "chat-filters"
            visible: view.list.showChips
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.bottomMargin: 6
            spacing: 6
            Repeater {
                model: view.list.chips
                delegate: Chip {
                    required property string modelData
                    required property int index
                    objectName: "chip-" + index
                    appearance: view.appearance
                    text: modelData
                    selected: view.list.chip === index
                    onClicked: view.list.chooseChip(index)
                }
            }
        }
        ProgressBar {
            objectName: "list-connecting"
            visible: view.list.connecting
            indeterminate: true
            Layout.fillWidth: true
            Layout.topMargin: 6
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !view.list.connecting

            Label {
                objectName: "list-empty"
                anchors.centerIn: parent
                visible: view.list.empty
                text: view.list.emptyText
                color: view.appearance.muted
            }

            ListView {
                id: rows
                objectName: "conversations"
                anchors.fill: parent
                anchors.topMargin: 6
                clip: true
                visible: !view.list.grouped
                model: view.list.grouped ? null : view.list
                boundsBehavior: Flickable.DragOverBounds
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}
                delegate: ConversationRow {
                    width: rows.width
                    appearance: view.appearance
                    book: view.book
                    onClicked: view.list.openRow(index)
                }
                footer: PageStatus {
                    appearance: view.appearance
                    width: rows.width
                    visible: view.list.more
                    height: visible ? 48 : 0
                    loading: view.list.footerLoading
                    canRetry: view.list.footerRetry
                    text: view.list.footerText
                    onRetry: view.list.retryOlder()
                }
            }
            ScrollWatch { list: rows; scroll: view.list.scroll; visible: rows.visible }

            Flickable {
                objectName: "channel-groups"
                anchors.fill: parent
                visible: view.list.grouped && view.list.groups.length > 0
                contentHeight: groupColumn.height
                clip: true
                Column {
                    id: groupColumn
                    width: parent.width
                    Repeater {
                        model: view.list.groups
                        delegate: Column {
                            id: group
                            required property var modelData
                            property bool expanded: false
                            width: groupColumn.width
                            ItemDelegate {
                                width: parent.width
                                text: group.modelData.title
                                font.bold: true
                                onClicked: group.expanded = !group.expanded
                            }
                            Repeater {
                                model: group.expanded ? group.modelData.rows : []
                                delegate: ItemDelegate {
                                    required property var modelData
                                    width: group.width
                                    leftPadding: 32
                                    text: modelData.title
                                    onClicked: view.list.openRow(modelData.row)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
