// The sign-in page's view: e-mail, password, "Запомнить вход" and the
// button; the controller signs in and answers the route.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pellix.Screens

Page {
    id: page
    objectName: "sign-in-page"
    property NavRoute route
    property SignInController model
    property AppAppearance appearance
    property Navigator navigator

    background: Rectangle { color: page.appearance.surface }

    Connections {
        target: page.model
        function onUnfocus() { page.forceActiveFocus() }
    }

    header: ToolBar {
        Material.background: page.appearance.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "back"
                contentItem: Icon { glyph: 0xe5c4; iconFamily: page.appearance.iconFont; color: page.appearance.onSurface }
                onClicked: page.model.leave()
            }
            Label { text: "Вход в Zulip"; font.pixelSize: 18; font.bold: true; Layout.fillWidth: true }
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(390, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 12

            Logo { size: 48 }
            Label {
                text: page.model.heading
                font.pixelSize: 24
                font.bold: true
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "sign-in-authority"
                text: page.model.authority
                color: page.appearance.accent
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Label {
                text: page.model.note
                color: page.appearance.muted
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            TextField {
                id: email
                objectName: "email"
                Layout.fillWidth: true
                placeholderText: "Электронная почта"
                text: page.model.email
                enabled: !page.model.busy
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                leftPadding: 40
                onTextEdited: page.model.email = text
                onAccepted: password.forceActiveFocus()
                Icon {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: 0xe0e6
                    iconFamily: page.appearance.iconFont
                    color: page.appearance.muted
                }
            }
            TextField {
                id: password
                objectName: "password"
                Layout.fillWidth: true
                placeholderText: "Пароль"
                text: page.model.password
                enabled: !page.model.busy
                echoMode: page.model.obscure ? TextInput.Password : TextInput.Normal
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                leftPadding: 40
                rightPadding: 44
                onTextEdited: page.model.password = text
                onAccepted: page.model.submit()
                Icon {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: 0xe897
                    iconFamily: page.appearance.iconFont
                    color: page.appearance.muted
                }
                ToolButton {
                    objectName: "show-password"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    ToolTip.text: page.model.eyeTooltip
                    ToolTip.visible: hovered
                    contentItem: Icon {
                        glyph: page.model.obscure ? 0xe8f4 : 0xe8f5
                        iconFamily: page.appearance.iconFont
                        color: page.appearance.muted
                    }
                    onClicked: page.model.toggleObscure()
                }
            }
            CheckBox {
                objectName: "remember"
                text: "Запомнить вход"
                checked: page.model.remember
                enabled: !page.model.busy
                onToggled: page.model.remember = checked
            }
            Label {
                objectName: "sign-in-error"
                visible: page.model.hasError
                text: page.model.error
                color: page.appearance.error
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
            FilledButton {
                objectName: "sign-in"
                appearance: page.appearance
                Layout.fillWidth: true
                text: page.model.buttonText
                enabled: page.model.canSubmit
                onClicked: page.model.submit()
            }
        }
    }
}
