// The connection page's view: the address form on a card (wide) or on the
// whole page (narrow). Every decision is the controller's.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens

Page {
    id: page
    objectName: "connection"
    property NavRoute route
    property ConnectionController model
    property AppAppearance appearance
    property Navigator navigator
    readonly property bool wide: width >= 650

    background: Rectangle { color: page.wide ? page.appearance.field : page.appearance.sheet }

    Connections {
        target: page.model
        function onUnfocus() { page.forceActiveFocus() }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(frame.implicitHeight, height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            width: scroller.width
            height: scroller.contentHeight

            Rectangle {
                id: frame
                readonly property int pad: page.wide ? 32 : 24
                width: page.wide ? Math.min(465, parent.width - 48) : parent.width
                height: page.wide ? implicitHeight : parent.height
                implicitHeight: form.implicitHeight + 2 * pad
                anchors.horizontalCenter: parent.horizontalCenter
                y: page.wide ? Math.max(24, (parent.height - height) / 2) : 0
                radius: page.wide ? 24 : 0
                color: page.appearance.sheet

                ColumnLayout {
                    id: form
                    x: frame.pad
                    y: frame.pad
                    width: frame.width - 2 * frame.pad
                    height: page.wide ? implicitHeight : Math.max(implicitHeight, frame.height - 2 * frame.pad)
                    spacing: 10

                    RowLayout {
                        spacing: 12
                        Logo { size: 34 }
                        ColumnLayout {
                            spacing: 0
                            Label { text: "Pellix"; font.pixelSize: 17; font.bold: true }
                            Label { text: "Независимый клиент для Zulip"; font.pixelSize: 12; color: page.appearance.muted }
                        }
                    }
                    Label {
                        Layout.topMargin: 14
                        text: "Ваш сервер Zulip"
                        font.pixelSize: 25
                        font.weight: Font.ExtraBold
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                    }
                    Label {
                        text: "Введите адрес, по которому вы открываете Zulip в браузере."
                        color: page.appearance.muted
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                    }
                    RowLayout {
                        Layout.topMargin: 8
                        Label { text: "Адрес сервера"; font.bold: true; Layout.fillWidth: true }
                        TextButton {
                            objectName: "paste-example"
                            appearance: page.appearance
                            text: "Вставить пример"
                            enabled: !page.model.busy
                            onClicked: page.model.pasteExample()
                        }
                    }
                    TextField {
                        id: address
                        objectName: "address"
                        Layout.fillWidth: true
                        text: page.model.address
                        placeholderText: page.model.hint
                        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                        enabled: !page.model.busy
                        leftPadding: 40
                        rightPadding: clear.visible ? 44 : 12
                        onTextEdited: page.model.change(text)
                        onAccepted: page.model.submit()
                        Icon {
                            anchors.left: parent.left
                            anchors.leftMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: 0xe80b
                            iconFamily: page.appearance.iconFont
                            color: page.appearance.muted
                        }
                        ToolButton {
                            id: clear
                            objectName: "clear-address"
                            visible: address.text.length > 0
                            enabled: !page.model.busy
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            ToolTip.text: "Очистить"
                            ToolTip.visible: hovered
                            contentItem: Icon { glyph: 0xe5cd; iconFamily: page.appearance.iconFont; color: page.appearance.muted }
                            onClicked: page.model.clearAddress()
                        }
                    }
                    Label {
                        objectName: "address-error"
                        visible: text.length > 0
                        text: page.model.fieldError
                        color: page.appearance.error
                        maximumLineCount: 4
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "address-note"
                        visible: page.model.fieldError.length === 0
                        text: "Можно ввести только домен. Используем HTTPS."
                        color: page.appearance.muted
                        font.pixelSize: 12
                        maximumLineCount: 3
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label { Layout.topMargin: 8; text: "Способ подключения"; font.bold: true }
                    RouteOption {
                        objectName: "route-direct"
                        Layout.fillWidth: true
                        appearance: page.appearance
                        text: "Обычное подключение"
                        subtitle: "Через текущую сеть устройства"
                        glyph: 0xe80b
                        selected: !page.model.viaVpn
                        enabled: !page.model.busy
                        onClicked: page.model.chooseRoute(false)
                    }
                    RouteOption {
                        objectName: "route-vpn"
                        Layout.fillWidth: true
                        appearance: page.appearance
                        text: "Через AmneziaWG"
                        subtitle: "Включать VPN автоматически"
                        glyph: 0xe9e0
                        selected: page.model.viaVpn
                        enabled: !page.model.busy
                        onClicked: page.model.chooseRoute(true)
                    }
                    TextButton {
                        objectName: "stop-retries"
                        appearance: page.appearance
                        visible: page.model.retrying
                        text: "Остановить повторные попытки"
                        onClicked: page.model.stopRetries()
                    }
                    TextButton {
                        objectName: "vpn-settings"
                        appearance: page.appearance
                        visible: page.model.showVpnSettings
                        enabled: !page.model.busy
                        text: "Настройки VPN"
                        contentItem: RowLayout {
                            spacing: 6
                            Icon { glyph: 0xe429; size: 18; iconFamily: page.appearance.iconFont; color: page.appearance.accent }
                            Label { text: "Настройки VPN"; color: page.appearance.accent; font.bold: true }
                        }
                        onClicked: page.model.vpnSettings()
                    }
                    Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }
                    FilledButton {
                        objectName: "connect"
                        appearance: page.appearance
                        Layout.fillWidth: true
                        text: page.model.mainText
                        enabled: page.model.canSubmit
                        onClicked: page.model.submit()
                    }
                    Label {
                        objectName: "route-line"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: page.model.routeLine
                        color: page.appearance.muted
                        font.pixelSize: 12
                    }
                    TextButton {
                        objectName: "privacy"
                        appearance: page.appearance
                        Layout.alignment: Qt.AlignHCenter
                        text: "Конфиденциальность"
                        enabled: !page.model.busy
                        onClicked: page.model.openPrivacy()
                    }
                }
            }
        }
    }

    // What a closed workspace leaves to say (an expired session).
    SnackBarHost { notices: page.model ? page.model.notices : null; z: 5 }
}
