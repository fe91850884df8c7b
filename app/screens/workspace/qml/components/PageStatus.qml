// The footer of a paged list (the top of a reversed one): a loading bar, a
// retry button or a hint, always 48 high.
import QtQuick
import QtQuick.Controls

Item {
    id: status
    property bool loading: false
    property bool canRetry: false
    property string text: ""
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
    Button {
        objectName: "page-retry"
        visible: !status.loading && status.canRetry
        flat: true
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
