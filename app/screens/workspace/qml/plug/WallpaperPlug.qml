// The chat look's wallpaper behind the thread's messages.
import QtQuick
import Pellix.Settings

Wallpaper {
    property int lookKind: 0
    property int lookAccent: 0
    property bool lookDark: false
    property string lookIcons: ""
    kind: lookKind
    accent: lookAccent
    dark: lookDark
    iconFamily: lookIcons
}
