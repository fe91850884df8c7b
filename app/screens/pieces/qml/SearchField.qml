// A filled search field: search icon, hint, and a clear button while it
// holds text. `edited` carries every change the user makes.
import QtQuick
import QtQuick.Controls
import Pellix.Screens
import Pellix.Pieces

TextField {
    id: field
    property AppAppearance appearance
    property string clearName: "clear-search"
    property string clearTip: "Очистить поиск"
    signal edited(string text)
    leftPadding: 40
    rightPadding: clear.visible ? 40 : 12
    font.pixelSize: 15
    selectByMouse: true
    onTextEdited: edited(text)
    background: Rectangle {
        radius: 12
        color: field.appearance ? field.appearance.field : "#F3F6FB"
        border.width: 0
    }
    Icon {
        glyph: Faces.glyph("search")
        size: 20
        color: field.appearance ? field.appearance.muted : "#566887"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
    }
    ToolButton {
        id: clear
        objectName: field.clearName
        visible: field.text.length > 0
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        contentItem: Icon { glyph: Faces.glyph("close"); size: 18; color: field.appearance ? field.appearance.muted : "#566887" }
        ToolTip.visible: hovered
        ToolTip.text: field.clearTip
        onClicked: { field.clear(); field.edited("") }
    }
}
