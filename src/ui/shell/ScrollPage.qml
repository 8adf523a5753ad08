import QtQuick
import QtQuick.Templates as T
import Tavro

// A vertically scrolling page on the canvas colour with its scroll indicator always visible.
Flickable {
    id: flick

    default property alias content: holder.data
    property color canvasColor: TavroTheme.canvas

    clip: true
    contentWidth: width
    contentHeight: holder.childrenRect.height
    boundsBehavior: Flickable.StopAtBounds

    Rectangle {
        parent: flick
        z: -1
        anchors.fill: parent
        color: flick.canvasColor
    }

    Item {
        id: holder
        width: flick.width
        height: childrenRect.height
    }

    T.ScrollBar.vertical: T.ScrollBar {
        policy: T.ScrollBar.AlwaysOn
        implicitWidth: 10
        padding: 2
        visible: flick.contentHeight > flick.height
        contentItem: Rectangle {
            implicitWidth: 6
            radius: 3
            color: TavroTheme.withOpacity(TavroTheme.coolSupport, 0.28)
        }
    }
}
