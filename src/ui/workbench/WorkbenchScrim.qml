import QtQuick
import Tavro

// The dimmed window behind a workbench popup or the word editor. It takes every click and closes
// nothing: the popup's own buttons close it, so a click beside it (on the sidebar, say) leaves the
// popup and what was typed there.
Rectangle {
    anchors.fill: parent
    color: TavroTheme.lightScrim

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
}
