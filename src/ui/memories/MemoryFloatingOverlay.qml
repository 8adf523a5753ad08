import QtQuick
import Tavro

// The phone-style floating container: a full-window scrim (the light-named token in both
// appearances) and the content 24 points in from the sides and 132 from the top. Modal: Escape
// asks to dismiss it (dismissed()).
TavroModal {
    id: overlay

    default property alias content: holder.data

    Rectangle {
        anchors.fill: parent
        color: TavroTheme.withOpacity(TavroTheme.lightScrim, 0.78)
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 132
    }
}
