// The thread view: header, status rows, search field, the reversed message
// list with its paging status on top, the jump to the latest messages and
// the composer.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens
import Pellix.Workspace
import Pellix.Menu
import Pellix.Composer
import Pellix.Pieces
import Pellix.Settings

Item {
    id: pane
    objectName: "thread"
    property ThreadView thread
    property AppAppearance appearance
    property real windowWidth: 1024
    readonly property string icons: appearance ? appearance.iconFont : ""

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            spacing: 8
            Item { visible: !pane.thread.hasBack; width: 4 }
            ToolButton {
                objectName: "thread-back"
                visible: pane.thread.hasBack
                ToolTip.text: "К чатам"
                ToolTip.visible: hovered
                contentItem: Icon { glyph: 0xe5c4; iconFamily: pane.icons; color: pane.appearance.onSurface }
                onClicked: pane.thread.back()
            }
            // A one-to-one chat with live data: the person's photo, made only there.
            Loader {
                objectName: "thread-photo"
                active: pane.thread.peerId > 0 && !!pane.thread.avatars
                visible: active
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                sourceComponent: UserPhoto {
                    book: pane.thread.avatars
                    userId: pane.thread.peerId
                    name: pane.thread.title
                    size: 36
                    dark: pane.appearance.dark
                }
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "thread-title"
                    text: pane.thread.title
                    font.pixelSize: 17
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "thread-subtitle"
                    text: pane.thread.subtitle
                    color: pane.appearance.muted
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            ToolButton {
                objectName: "thread-search"
                ToolTip.text: "Поиск в переписке"
                ToolTip.visible: hovered
                contentItem: Icon { glyph: pane.thread.searchOpen ? 0xe5cd : 0xe8b6; iconFamily: pane.icons; color: pane.appearance.onSurface }
                onClicked: pane.thread.toggleSearch()
            }
            ToolButton {
                objectName: "thread-look"
                ToolTip.text: "Оформление чата"
                ToolTip.visible: hovered
                contentItem: Icon { glyph: 0xe40a; iconFamily: pane.icons; color: pane.appearance.onSurface }
                onClicked: pane.thread.customize()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: pane.appearance.divider }
        ProgressBar {
            visible: pane.thread.showProgress
            indeterminate: true
            Layout.fillWidth: true
            Layout.preferredHeight: 2
        }
        Button {
            objectName: "thread-retry"
            visible: pane.thread.failedText.length > 0
            flat: true
            text: pane.thread.failedText
            Layout.alignment: Qt.AlignHCenter
            onClicked: pane.thread.retryLoad()
        }
        TextField {
            id: search
            objectName: "thread-search-field"
            visible: pane.thread.searchOpen
            placeholderText: "Поиск в переписке"
            Layout.fillWidth: true
            Layout.margins: 8
            onVisibleChanged: if (visible) { text = ""; forceActiveFocus() }
            onTextEdited: pane.thread.setSearchText(text)
        }
        Rectangle {
            id: area
            objectName: "thread-area"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: pane.appearance.dark ? "#101B2E" : "#EEF2F8"
            clip: true
            // The chat look's wallpaper behind the messages.
            Wallpaper {
                objectName: "wallpaper"
                anchors.fill: parent
                kind: pane.thread.wallpaper
                accent: pane.thread.accent
                dark: pane.appearance.dark
                iconFamily: pane.icons
            }
            Label {
                objectName: "thread-center"
                anchors.centerIn: parent
                visible: pane.thread.showCenter && pane.thread.centerText.length > 0
                text: pane.thread.centerText
                color: pane.appearance.muted
            }
            ListView {
                id: messages
                objectName: "messages"
                anchors.fill: parent
                visible: !pane.thread.showCenter
                verticalLayoutDirection: ListView.BottomToTop
                model: pane.thread.entries
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.vertical: ScrollBar {}
                topMargin: 8
                bottomMargin: 8
                delegate: Bubble {
                    width: messages.width
                    thread: pane.thread
                    appearance: pane.appearance
                    maxWidth: pane.thread.bubbleWidth(pane.windowWidth)
                    onMenuRequested: (id, item, point) => menuPopup.openFor(id, item, point)
                }
                footer: PageStatus {
                    appearance: pane.appearance
                    width: messages.width
                    visible: pane.thread.pageVisible
                    height: visible ? 48 : 0
                    loading: pane.thread.pageLoading
                    canRetry: pane.thread.pageRetry
                    text: pane.thread.pageText
                    onRetry: pane.thread.nextPage()
                }
            }
            ScrollWatch { list: messages; scroll: pane.thread.scroll; reversed: true }
            // Read marking follows what the list shows.
            Component.onCompleted: pane.thread.watchList(messages)
            Connections {
                target: messages
                function onContentYChanged() { pane.thread.listMoved() }
                function onMovementEnded() { pane.thread.listMoved() }
                function onHeightChanged() { pane.thread.listMoved() }
                function onCountChanged() { pane.thread.listMoved() }
            }
            // After a jump the list keeps its newest entry whole while that
            // entry's rows still lay out (its text, tiles and chips grow it),
            // until the user moves the list.
            property bool holdLatest: false
            function showLatest() {
                messages.positionViewAtBeginning()
                holdLatest = true
                Qt.callLater(messages.positionViewAtBeginning)
            }
            Connections {
                target: pane.thread
                function onJumpToLatest() { area.showLatest() }
            }
            Connections {
                target: messages
                function onMovementStarted() { area.holdLatest = false }
                function onContentHeightChanged() { if (area.holdLatest) messages.positionViewAtBeginning() }
                function onCountChanged() { if (area.holdLatest) Qt.callLater(messages.positionViewAtBeginning) }
            }
        }
        Button {
            objectName: "latest"
            visible: pane.thread.showLatest
            flat: true
            text: "К последним сообщениям"
            Layout.alignment: Qt.AlignHCenter
            onClicked: pane.thread.latest()
        }
        // Composer
        ComposerView {
            id: composerView
            objectName: "composer"
            visible: !pane.thread.searchOpen
            composer: pane.thread.composer
            appearance: pane.appearance
            windowWidth: pane.windowWidth
            windowHeight: pane.Window.height > 0 ? pane.Window.height : 768
            Layout.fillWidth: true
            Connections {
                target: pane.thread
                function onFocusInput(caret) { composerView.focusInput(caret) }
            }
        }
    }
    SnackBarHost { notices: pane.thread.notices; z: 5 }

    // Message menu: the popup of one message and its dialogs.
    MessageMenuPopup {
        id: menuPopup
        objectName: "message-menu"
        menu: pane.thread.menu
        dark: pane.appearance.dark
        sheetTone: pane.appearance.sheet
        selectedTone: pane.appearance.selected
        textColor: pane.appearance.onSurface
        mutedColor: pane.appearance.muted
        dividerColor: pane.appearance.divider
    }
    MenuDialogsHost {
        objectName: "menu-dialogs"
        bridge: pane.thread.dialogs
        sheetTone: pane.appearance.sheet
        accent: pane.appearance.accent
    }
}
