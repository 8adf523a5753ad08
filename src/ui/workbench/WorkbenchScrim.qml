import QtQuick
import Tavro

// The dimmed window behind a workbench popup or the word editor. It takes every click, so that
// nothing beside the popup (the sidebar, say) does. A popup with something typed in it closes
// only by its own buttons and Escape; one without (the shortcut capture) closes on `clicked`.
Rectangle {
    signal clicked()

    anchors.fill: parent
    color: TavroTheme.lightScrim

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onClicked: mouse => {
            if (mouse.button === Qt.LeftButton)
                parent.clicked()
        }
        onWheel: wheel => wheel.accepted = true
    }
}
