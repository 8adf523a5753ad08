import QtQuick
import Tavro

// The dimmed page behind a workbench popup; a tap on it dismisses the popup.
Rectangle {
    signal dismissed()

    anchors.fill: parent
    color: TavroTheme.lightScrim

    MouseArea {
        anchors.fill: parent
        onClicked: parent.dismissed()
    }
}
