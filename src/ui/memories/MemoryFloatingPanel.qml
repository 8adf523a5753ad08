import QtQuick
import Tavro

// The memory page's floating panels (phone-style editor and search, contacts panels): the panel
// surface with the stroke of the appearance and a shadow in the light-named modal shadow token in
// both appearances. The content is laid out inside `padding`.
Item {
    id: panel

    property real cornerRadius: 24
    property real padding: 18
    property real shadowRadius: 24
    property real shadowOffsetY: 12
    property real maximumWidth: 360
    default property alias content: holder.data

    width: Math.min(maximumWidth, parent ? parent.width : maximumWidth)
    implicitWidth: maximumWidth
    implicitHeight: holder.childrenRect.height + padding * 2
    height: implicitHeight

    TavroShape {
        anchors.fill: parent
        anchors.margins: -bleed
        radius: panel.cornerRadius
        fillColor: TavroTheme.dark ? TavroTheme.darkPanel : TavroTheme.lightPanel
        strokeColor: TavroTheme.dark ? TavroTheme.darkStroke : TavroTheme.lightStroke
        shadowColor: TavroTheme.lightModalShadow
        shadowRadius: panel.shadowRadius
        shadowOffsetY: panel.shadowOffsetY
    }
    Item {
        id: holder
        x: panel.padding
        y: panel.padding
        width: panel.width - panel.padding * 2
        height: childrenRect.height
    }
}
