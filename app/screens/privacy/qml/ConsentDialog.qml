// The consent asked before the first connection through a tunnel. Closing
// it any other way than "Продолжить с VPN" answers no.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pellix.Screens

Item {
    id: page
    property NavRoute route
    property ConsentModel model
    property AppAppearance appearance
    property Navigator navigator

    Dialog {
        id: dialog
        objectName: "consent-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 460, 460)
        height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
        modal: true
        // Stays open beneath the privacy page, hidden while it covers it.
        visible: !(page.route && page.route.covered)
        title: "Как работает AmneziaWG"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: if (page.model && page.model.shown && !(page.route && page.route.covered)) page.model.decline()
        padding: 24
        topPadding: 8
        background: Rectangle {
            radius: 16
            color: page.appearance.sheet
            border.width: 1
            border.color: page.appearance.divider
        }

        contentItem: Flickable {
            implicitHeight: body.implicitHeight
            contentHeight: body.implicitHeight
            contentWidth: width
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: body
                width: parent.width
                spacing: 12
                Label {
                    objectName: "consent-host"
                    text: page.model ? page.model.host : ""
                    color: page.appearance.accent
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Только запросы Pellix к выбранному серверу пойдут через ваш шлюз. Другие приложения сохранят свои подключения."
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Шлюз видит ваш IP, адрес назначения, время и объём трафика. Сервер Zulip получает по HTTPS данные входа, сообщения, файлы и действия в чатах."
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "После проверки профиль и ключи сохранятся в защищённом хранилище для автоподключения. Удалить их можно в настройках подключения. Разработчик не получает профиль и не ведёт журнал трафика."
                }
                TextButton {
                    objectName: "consent-privacy"
                    appearance: page.appearance
                    text: "Конфиденциальность"
                    onClicked: page.model.openPrivacy()
                }
            }
        }

        footer: Item {
            implicitHeight: actions.implicitHeight + 20
            RowLayout {
                id: actions
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.top: parent.top
                spacing: 8
                TextButton {
                    objectName: "consent-cancel"
                    appearance: page.appearance
                    text: "Отмена"
                    onClicked: page.model.decline()
                }
                FilledButton {
                    objectName: "consent-continue"
                    appearance: page.appearance
                    text: "Продолжить с VPN"
                    onClicked: page.model.agree()
                }
            }
        }
    }
}
