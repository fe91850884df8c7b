// The footer of a paged list (the top of a reversed one): a loading bar, a
// retry button or a hint, always 48 high.
import QtQuick
import QtQuick.Controls
import Pellix.Screens

Item {
    id: status
    property bool loading: false
    property bool canRetry: false
    property string text: ""
    property AppAppearance appearance
    signal retry()
    implicitHeight: 48
    height: 48

    ProgressBar {
        objectName: "page-loading"
        visible: status.loading
        indeterminate: true
        anchors.centerIn: parent
        width: parent.width * 0.6
        Accessible.name: "Загрузка"
    }
    IconTextButton {
        objectName: "page-retry"
        visible: !status.loading && status.canRetry
        appearance: status.appearance
        glyph: 0xe5d5  // refresh
        anchors.centerIn: parent
        text: "Не удалось загрузить · Повторить"
        onClicked: status.retry()
    }
    Label {
        objectName: "page-text"
        visible: !status.loading && !status.canRetry && status.text.length > 0
        anchors.centerIn: parent
        width: parent.width - 24
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 12
        text: status.text
    }
}
